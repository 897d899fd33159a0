// The settings dialog, the scene assignment dialog and the notices.

#include "ui_test.h"

#include "ui/scene_config_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/notices.h"
#include "ui/texts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>

#include <optional>
#include <tuple>
#include <thread>

using DialogsTest = UiTest;

// What a hand-edited file holds is shown within the dialog's ranges and saved that way,
// with the values that could not be used named; a blank address of an enabled
// destination is refused, by name once there are two, and nothing is saved; a blank name
// saves as its default one; every destination keeps its id. Addresses with secrets are
// masked like keys, and an SRT key says what becomes of it. The host's window stays usable.
TEST_F(DialogsTest, SettingsDialogSavesWhatItShows)
{
	cv::PluginConfig stored;
	stored.destinations[0] = {"", "rtmp://ingest.example/app", u8"s\u00E9cret", true, "first-id"};
	stored.videobitrate = 999999;
	stored.canvaswidth = 4;
	stored.fpsnum = 0xFFFFFFFF;
	stored.encoderpreset = "Medium"; // no such preset: case matters
	stored.autostartwithmain = stored.autorecordwithmain = false;
	stored.audiotrack = 7;
	std::optional<cv::PluginConfig> saved;
	cv::SettingsDialog dialog(stored, {{"canvaswidth", "0"}}, true,
				  [&](const cv::PluginConfig &config) { saved = config; });
	EXPECT_FALSE(dialog.isModal());
	EXPECT_TRUE(dialog.findChild<QLabel *>("warningLabel")->text().contains("canvaswidth=0"));
	auto *key = dialog.findChild<QLineEdit *>("keyEdit");
	EXPECT_EQ(key->echoMode(), QLineEdit::Password) << "the key is hidden until asked for";
	dialog.findChild<QPushButton *>("keyToggle")->click();
	EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
	QPushButton *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
	auto *add = dialog.findChild<QPushButton *>("addDestinationButton");
	auto *list = dialog.findChild<QListWidget *>("destinationList");

	auto *url = dialog.findChild<QLineEdit *>("urlEdit");
	auto *url_toggle = dialog.findChild<QPushButton *>("urlToggle");
	auto *key_note = dialog.findChild<QLabel *>("keyNote");
	dialog.show();
	const struct {
		const char *url;
		bool masked;
		const char *note; // the key note's text key, null when hidden
	} addresses[] = {
		{"rtmp://ingest.example/app", false, nullptr},
		{"rtmp://user:pa55@ingest.example/app", true, nullptr},
		{"rtmps://ingest.example/app?token=t0k", true, nullptr},
		{"srt://127.0.0.1:9000", false, "Settings.SrtKeyUsed"},
		{"srt://127.0.0.1:9000?streamid=mine", true, "Settings.SrtKeyIgnored"},
	};
	for (const auto &a : addresses) {
		url->setText(a.url);
		EXPECT_EQ(url->echoMode(), a.masked ? QLineEdit::Password : QLineEdit::Normal) << a.url;
		EXPECT_EQ(url_toggle->isVisible(), a.masked) << a.url;
		EXPECT_EQ(key_note->isVisible(), a.note != nullptr) << a.url;
		if (a.note) {
			EXPECT_TRUE(key_note->text().contains(cv::text(a.note))) << a.url;
		}
	}
	url_toggle->click();
	EXPECT_EQ(url->echoMode(), QLineEdit::Normal) << "shown when asked for";
	url_toggle->click();
	url->setText(" \t ");
	save->click();
	auto *validation = dialog.findChild<QLabel *>("validationLabel");
	EXPECT_EQ(validation->text(), "RTMP URL cannot be empty.");
	EXPECT_TRUE(dialog.isVisible());
	url->setText(" rtmp://other.example/app ");
	add->click(); // the fields now edit the new one
	dialog.findChild<QLineEdit *>("nameEdit")->setText("Backup");
	key->setText("k2");
	EXPECT_EQ(list->item(1)->text(), "Backup");
	save->click();
	EXPECT_EQ(validation->text(), "The RTMP URL of \"Backup\" cannot be empty.");
	EXPECT_FALSE(saved);

	list->item(1)->setCheckState(Qt::Unchecked);
	dialog.findChild<QSpinBox *>("fpsDenSpin")->setValue(2);
	save->click();
	ASSERT_TRUE(saved);
	EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
	std::vector<std::tuple<std::string, std::string, std::string, bool>> destinations;
	for (const cv::DestinationSettings &d : saved->destinations)
		destinations.emplace_back(d.name, d.url, d.key, d.enabled);
	EXPECT_EQ(saved->destinations[0].id, "first-id");
	EXPECT_EQ(saved->destinations[1].id.size(), 16u);
	EXPECT_EQ(destinations, (decltype(destinations){{"Destination 1", " rtmp://other.example/app ",
							 stored.destinations[0].key, true},
							{"Backup", "", "k2", false}}));
	EXPECT_EQ(saved->videobitrate, cv::kMaxVideoKbps);
	EXPECT_EQ(saved->canvaswidth, 16u);
	EXPECT_EQ(saved->canvasheight, 1920u);
	EXPECT_EQ(saved->fpsnum, 240u);
	EXPECT_EQ(saved->fpsden, 2u);
	EXPECT_EQ(saved->encoderpreset, "veryfast");
	EXPECT_EQ(saved->audiotrack, 1u);
	EXPECT_FALSE(saved->autostartwithmain || saved->autorecordwithmain);

	// A new one takes the first free default name; Add stops at the maximum.
	for (size_t i = 2; i < cv::kMaxDestinations; i++)
		add->click();
	EXPECT_EQ(list->item(2)->text(), "Destination 2");
	EXPECT_EQ(list->count(), int(cv::kMaxDestinations));
	EXPECT_FALSE(add->isEnabled());
}

// "(None)" first, then the host's scenes; the assigned one preselected by its exact name;
// a double click chooses.
TEST_F(DialogsTest, SceneDialogOffersTheHostsScenes)
{
	OBSSceneAutoRelease one = obs_scene_create("Game");
	OBSSceneAutoRelease two = obs_scene_create("game");
	for (const auto &[current, selected] :
	     std::vector<std::pair<QString, QString>>{{"", ""}, {"game", "game"}, {"Gone", ""}}) {
		cv::SceneConfigDialog dialog("Vertical", current);
		auto *list = dialog.findChild<QListWidget *>("sourceList");
		ASSERT_EQ(list->count(), 3);
		EXPECT_EQ(list->item(0)->text(), "(None)");
		EXPECT_EQ(dialog.selectedSource(), selected) << current.toStdString();
	}
	cv::SceneConfigDialog dialog("Vertical", "");
	auto *list = dialog.findChild<QListWidget *>("sourceList");
	dialog.show();
	const QPoint at = list->visualItemRect(list->findItems("Game", Qt::MatchExactly).at(0)).center();
	QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
	QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
	EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
	EXPECT_EQ(dialog.selectedSource(), "Game");
}

// A failure is told from any thread in a notice that leaves the host's window usable; a
// newer one about the same destination replaces the older; its words are the user's
// language, details put in.
TEST_F(DialogsTest, NoticesNeverBlockTheHost)
{
	std::thread([] {
		cv::post_notice(cv::NoticeKind::Stream, "Backup", cv::ErrorCode::ConnectFailed);
		cv::post_notice(cv::NoticeKind::Stream, "Backup", cv::ErrorCode::Rejected);
	}).join();
	cvtest::process_events_for(300);
	std::vector<QMessageBox *> boxes;
	for (QWidget *widget : QApplication::topLevelWidgets())
		if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
			boxes.push_back(box);
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0]->windowModality(), Qt::NonModal);
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	EXPECT_EQ(boxes[0]->text(), "Backup: Stream rejected — check server URL and stream key");
	boxes[0]->close();

	obs_module_set_locale("de-DE");
	EXPECT_NE(cv::error_text(cv::ErrorCode::Rejected), "Stream rejected — check server URL and stream key");
	EXPECT_EQ(cv::error_text(cv::ErrorCode::Rejected), cv::text("Error.Rejected"));
	EXPECT_EQ(cv::error_text({cv::ErrorCode::RecordingStopped, ""}),
		  cv::text("Error.RecordingStopped").arg(cv::text("Error.FileNotWritten")));
	EXPECT_EQ(cv::error_text({cv::ErrorCode::NoSuchScene, "Intro"}), cv::text("Error.NoSuchScene").arg("Intro"));
	obs_module_set_locale("en-US");
}
