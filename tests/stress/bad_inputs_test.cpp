// Bad input the way a user meets it: stream addresses and keys typed in, and profile
// files edited by hand and picked up by a profile switch. Every row has one clear
// outcome; none may crash, hang, leak the stream key or a secret of the address, or lose
// the saved scenes.

#include "frontend.h"
#include "host.h"
#include "pipeline.h"
#include "process.h"
#include "servers.h"
#include "wait.h"

#include "canvas/vertical_canvas.h"
#include "output/vertical_output.h"
#include "plugin/plugin.h"
#include "stream/mux_output.h"

#include <obs-frontend-api.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

using cvtest::sleep_ms;

enum class Outcome {
	NotStarted,      // the start is refused at once, before any encoder is made
	Rejected,        // starts, then stops by itself and reports the rejection
	RejectedOrStops, // unreachable: rejected, or still connecting when the user stops it
	Stops,           // still connecting after a while; the user's stop returns at once
	Streams,         // the server takes the stream
};

std::string expand(std::string text, const std::string &from, const std::string &to)
{
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

class BadInputsTest : public cvtest::HostTest {
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		cv::register_mux_output();
		std::string error;
		ASSERT_TRUE(rtmp_.start(&error)) << error;
		ASSERT_TRUE(srt_.start(&error)) << error;
	}
	std::string expand_servers(const std::string &text) const
	{
		const std::string rtmp = expand(text, "{rtmp}", rtmp_.app_url());
		return expand(expand(rtmp, "{srt}", srt_.url()), "{port}", std::to_string(rtmp_.port()));
	}

	cvtest::RtmpServer rtmp_;
	cvtest::SrtListener srt_;
};

} // namespace

TEST_F(BadInputsTest, StreamAddressesAndKeys)
{
	cv::VerticalCanvas canvas(cv::CanvasConfig{360, 640, 30, 1, true});
	ASSERT_TRUE(canvas.init());
	cvtest::SilentTcpServer silent;
	const struct {
		const char *what;
		std::string url; // "{rtmp}", "{srt}": the test servers; "{port}": nginx's port
		std::string key;
		Outcome outcome;
	} cases[] = {
		{"no scheme", "127.0.0.1:{port}/live", "key1", Outcome::NotStarted},
		{"file scheme", "file:/tmp", "key1", Outcome::NotStarted},
		{"http scheme", "http://127.0.0.1:{port}/live", "key1", Outcome::NotStarted},
		{"no host", "rtmp:///live", "key1", Outcome::Rejected},
		{"no application", "rtmp://127.0.0.1:{port}", "key1", Outcome::Rejected},
		{"unknown application", "rtmp://127.0.0.1:{port}/nosuchapp", "key1", Outcome::Rejected},
		{"port out of range", "rtmp://127.0.0.1:99999/live", "key1", Outcome::Rejected},
		{"unresolvable host", "rtmp://cv-no-such-host.invalid/live", "key1", Outcome::RejectedOrStops},
		{"unreachable address", "rtmp://192.0.2.1:1935/live", "key1", Outcome::RejectedOrStops},
		{"accepts and never answers", "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live", "key1",
		 Outcome::Stops},
		{"control characters", "rtmp://127.0.0.1:{port}/li\x01ve\x7f", "key1", Outcome::NotStarted},
		{"blank inside", "rtmp://127.0.0.1:{port}/live now", "key1", Outcome::NotStarted},
		{"64 KiB URL", "{rtmp}/" + std::string(64 * 1024, 'u'), "key1", Outcome::NotStarted},
		{"URL with bytes that are not UTF-8", "{rtmp}\xff\xfe", "key1", Outcome::Rejected},
		{"SRT without port", "srt://127.0.0.1", "", Outcome::Rejected},
		{"SRT unknown mode", "{srt}?mode=sideways", "", Outcome::Rejected},
		{"SRT passphrase too short", "{srt}?passphrase=short", "", Outcome::Rejected},
		{"SRT unreachable", "srt://192.0.2.1:9000", "", Outcome::RejectedOrStops},
		{"empty key", "{rtmp}", "", Outcome::NotStarted},
		{"blank key", "{rtmp}", "   ", Outcome::NotStarted},
		{"key with blanks around", "{rtmp}", "  padded  ", Outcome::Streams},
		{"key with blanks inside", "{rtmp}", "my stream key", Outcome::NotStarted},
		{"key with a slash", "{rtmp}", "team/vertical", Outcome::Rejected},
		{"key of slashes", "{rtmp}", "///", Outcome::Streams},
		{"key with a query", "{rtmp}", "key1?token=abcd", Outcome::Streams},
		{"10 KiB key", "{rtmp}", std::string(10 * 1024, 'k'), Outcome::NotStarted},
		{"key with bytes that are not UTF-8", "{rtmp}", "\xff\xfe-key", Outcome::Streams},
		{"SRT", "{srt}", "", Outcome::Streams},
		// Secrets in the address: none may reach a log line, FFmpeg's own included.
		{"user, password and token", "rtmp://user:pa55word@127.0.0.1:{port}/live?token=t0ken", "s3cretkey",
		 Outcome::Streams},
		{"user, password and token refused", "rtmp://user:pa55word@127.0.0.1:{port}/none?token=t0ken",
		 "s3cretkey", Outcome::Rejected},
		{"SRT key as stream id", "{srt}", "s3cretkey", Outcome::Streams},
		{"SRT secrets refused", "{srt}?passphrase=pa55word0123&token=t0ken", "s3cretkey", Outcome::Rejected},
		{"SRT key that cannot be a stream id", "{srt}", "s3cretkey&t0ken", Outcome::NotStarted},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::atomic<int> rejections{0}, other_errors{0};
		const std::string url = expand_servers(c.url);
		cv::VerticalOutput output(&canvas, cv::OutputConfig{{{"", url, c.key, true, {}}}, 800},
					  [&](const std::string &, const cv::Error &error) {
						  ++(error.code == cv::ErrorCode::Rejected ? rejections : other_errors);
					  });
		ASSERT_TRUE(output.init());
		const bool started = !output.start();
		EXPECT_EQ(started, c.outcome != Outcome::NotStarted);
		if (!started) {
			EXPECT_TRUE(cvtest::mux_outputs().empty())
				<< "nothing is made for an address that cannot be used";
			continue;
		}
		if (c.outcome == Outcome::Streams) {
			EXPECT_TRUE(cvtest::wait_until(
				[&] { return output.destinations()[0].state == cv::StreamState::Live; }, 20000));
			EXPECT_TRUE(output.is_active());
		} else {
			const int patience = c.outcome == Outcome::Rejected ? 30000 : 4000;
			const bool rejected = cvtest::wait_until([&] { return !output.is_active(); }, patience);
			// A rejection may land just after the wait gave up; there is never more than one.
			EXPECT_LE(rejections, 1);
			EXPECT_TRUE(!rejected || rejections == 1);
			EXPECT_TRUE(rejected || c.outcome != Outcome::Rejected);
			EXPECT_TRUE(!rejected || c.outcome != Outcome::Stops);
		}
		const auto stopping = std::chrono::steady_clock::now();
		output.stop();
		EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
		EXPECT_TRUE(output.wait_idle(std::chrono::seconds(10)));
		sleep_ms(200);
		EXPECT_LE(rejections, 1) << "a stop by the user is no error";
		EXPECT_EQ(other_errors, 0);
		if (c.key.size() >= 4 && c.key.find_first_not_of(' ') != std::string::npos) {
			EXPECT_EQ(cvtest::log_count(c.key.substr(c.key.find_first_not_of(' '), 4)), 0u)
				<< "key in the log";
		}
		for (const char *secret : {"pa55word", "t0ken"})
			EXPECT_EQ(cvtest::log_count(secret), 0u) << secret << " in the log";
		if (c.outcome == Outcome::Streams && url.rfind("srt", 0) == 0) {
			std::string error;
			// It takes one caller per start, and ends a while after that caller has gone.
			srt_.recordings();
			ASSERT_TRUE(srt_.start(&error)) << error;
		}
	}
}

// Profile files edited by hand, picked up by a profile switch: a value that cannot be
// used is replaced by its default, with a warning naming it, and the canvas is always
// built (streaming where the row says so); a good file and another switch bring
// everything back, with the scenes.
TEST_F(BadInputsTest, HandEditedProfileFiles)
{
	const std::string address = "[VerticalCanvas]\nrtmpurl={rtmp}\nstreamkey=edited\n";
	const std::string stream = address + "videobitrate=800\n";
	const std::string size = "canvaswidth=360\ncanvasheight=640\n";
	std::string binary;
	for (int i = 0; i < 4096; i++)
		binary.push_back(char((i * 131 + 7) % 256));
	const struct {
		const char *what;
		std::string text;
		uint32_t width;
		uint32_t height;
		const char *warned; // the key named in a warning, if any
		bool streams;
	} cases[] = {
		{"zero width", stream + "canvaswidth=0\ncanvasheight=640\n", 1080, 640, "canvaswidth", true},
		{"negative height", stream + "canvaswidth=360\ncanvasheight=-640\n", 360, 1920, "canvasheight", false},
		{"width past 32 bits", stream + "canvaswidth=4294967656\ncanvasheight=640\n", 1080, 640, "canvaswidth",
		 false},
		{"width that is not a number", stream + "canvaswidth=wide\ncanvasheight=640\n", 1080, 640,
		 "canvaswidth", false},
		{"zero frame rate denominator", stream + size + "fpsden=0\n", 360, 640, "fpsden", true},
		{"huge frame rate", stream + size + "fpsnum=1000000\n", 360, 640, "fpsnum", false},
		{"fractional frame rate", stream + size + "fpsnum=30.5\n", 360, 640, nullptr, false},
		{"zero bitrate", address + size + "videobitrate=0\n", 360, 640, "videobitrate", true},
		{"unknown encoder preset", stream + size + "encoderpreset=warp9\n", 360, 640, "encoderpreset", false},
		{"audio track 9", stream + size + "audiotrack=9\n", 360, 640, "audiotrack", false},
		{"truncated file", "[VerticalCanvas]\nrtmpurl={rtmp}\ncanvasheight=64", 1080, 64, nullptr, false},
		{"file cut inside its section name", "[VerticalCanv", 1080, 1920, nullptr, false},
		{"binary file", binary, 1080, 1920, nullptr, false},
	};
	cvtest::write_file(global_file(),
			   "[Scenes]\ncount=2\nactivescene=Talk\nscene_0_name=Talk\nscene_1_name=Game\n");
	cvtest::write_file(profile_file(), expand_servers(stream + size));
	cv::Plugin plugin;
	ASSERT_TRUE(plugin.load());
	cvtest::frontend::fire_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cvtest::write_file(profile_file(), expand_servers(c.text));
		cvtest::frontend::fire_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
		ASSERT_NE(plugin.canvas(), nullptr);
		EXPECT_EQ(plugin.canvas()->width(), c.width);
		EXPECT_EQ(plugin.canvas()->height(), c.height);
		const std::vector<cv::SettingWarning> &warnings = plugin.setting_warnings();
		EXPECT_EQ(std::any_of(warnings.begin(), warnings.end(),
				      [&](const cv::SettingWarning &w) { return c.warned && w.key == c.warned; }),
			  c.warned != nullptr);
		if (c.streams) {
			cvtest::frontend::fire_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
			EXPECT_TRUE(cvtest::wait_until(
				[&] { return plugin.output()->destinations()[0].state == cv::StreamState::Live; },
				20000));
			cvtest::frontend::fire_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
			EXPECT_TRUE(plugin.output()->wait_idle(std::chrono::seconds(10)));
		}
		cvtest::write_file(profile_file(), expand_servers(stream + size));
		cvtest::frontend::fire_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
		ASSERT_NE(plugin.canvas(), nullptr);
		EXPECT_EQ(plugin.canvas()->scene_names(), (std::vector<std::string>{"Talk", "Game"}));
		EXPECT_EQ(plugin.canvas()->active_scene_name(), "Talk");
	}
}
