#!/usr/bin/env python3
"""What a streamer does to the real obs around the plug-in: video settings applied while
the vertical stream runs and while it does not, scene collections switched and back,
destinations that fail while the main stream is live and one brought up later, and
addresses with a password and a token in them. The host stays usable and closes as it
should; no secret reaches a log, the program's output or a reply."""

import json
import socket
import threading
import time
import unittest

from e2e_session import KEEP, NOTICE, assignments, main, retry_after_host_crash, start_obs, wait_until
from obs_session import ObsError

import media_probe
from rtmp_server import RtmpServer

SCENES = {"Scenes": {"count": 1, "activescene": "Intro", "scene_0_name": "Intro", "scene_0_source": "Main"}}
SECRETS = ("pa55word", "t0ken", "s3cretkey")


class SilentServer:
    """Takes TCP connections and never answers: an ingest that hangs."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port, self.held = self.sock.getsockname()[1], []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            while True:
                self.held.append(self.sock.accept()[0])
        except OSError:
            pass

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


class HostLifecycle(unittest.TestCase):
    def destination(self, obs, name):
        return next(d for d in obs.vendor("GetStatus")["destinations"] if d["name"] == name)

    def wait_state(self, obs, name, state, timeout=30):
        self.assertTrue(wait_until(lambda: self.destination(obs, name)["state"] == state, timeout),
                        self.destination(obs, name))

    @retry_after_host_crash
    def test_video_settings_and_scene_collections(self):
        server = RtmpServer(keep=KEEP).start()
        self.addCleanup(server.stop)
        obs = start_obs(self, global_settings=SCENES,
                        profile_settings={"rtmpurl": server.app_url, "streamkey": "life",
                                          "canvaswidth": 360, "canvasheight": 640})

        # While the vertical stream runs the websocket server refuses new video settings in
        # so many words (the host's own settings dialog is covered by the host tests).
        self.assertEqual(obs.vendor("StartStreaming"), {"ok": True})
        self.assertTrue(wait_until(lambda: server.recordings("life")))
        time.sleep(1.5)  # nginx names its recordings by the second
        with self.assertRaisesRegex(ObsError, "output is active"):
            obs.request("SetVideoSettings", {"baseWidth": 960, "baseHeight": 540, "outputWidth": 960,
                                             "outputHeight": 540})
        self.assertEqual(obs.vendor("StopStreaming"), {"ok": True})
        self.assertTrue(wait_until(lambda: not obs.vendor("GetStatus")["streaming"]))

        # After each reset of the host's video the vertical stream and recording work as before.
        for width in (960, 640):
            obs.request("SetVideoSettings", {"baseWidth": width, "baseHeight": width * 9 // 16,
                                             "outputWidth": width, "outputHeight": width * 9 // 16})
            self.assertEqual(obs.request("GetVideoSettings")["baseWidth"], width)
            count = len(server.recordings("life"))
            for kind in ("StartStreaming", "StartRecording"):
                self.assertEqual(obs.vendor(kind), {"ok": True}, kind)
            self.wait_state(obs, "Destination 1", "live")
            time.sleep(3)
            for kind in ("StopStreaming", "StopRecording"):
                self.assertEqual(obs.vendor(kind), {"ok": True}, kind)
            self.assertTrue(wait_until(lambda: not obs.vendor("GetStatus")["recording"]))
            self.assertEqual(len(server.recordings("life")), count + 1)
            time.sleep(1)
        self.assertTrue(wait_until(lambda: len(list(obs.recordings_dir.glob("* vertical.*"))) == 2))
        time.sleep(1)
        for path in server.recordings("life")[1:] + sorted(obs.recordings_dir.glob("* vertical.*")):
            info = media_probe.probe(path)
            self.assertEqual(info["decode_errors"], "", media_probe.describe(info))
            self.assertEqual((info["video"]["width"], info["video"]["height"]), (360, 640))

        # A new collection starts from the old global list and can make a scene of the name
        # the vertical canvas showed; switching back shows the first collection's scenes.
        self.assertEqual(obs.vendor("CreateScene", {"sceneName": "Outro"}), {"ok": True})
        obs.request("CreateSceneCollection", {"sceneCollectionName": "Second"})
        self.assertTrue(wait_until(lambda: [s["sceneName"] for s in obs.vendor("GetStatus")["scenes"]] == ["Intro"]))
        obs.request("CreateScene", {"sceneName": "Main"})
        self.assertIn("Main", [s["sceneName"] for s in obs.request("GetSceneList")["scenes"]])
        obs.request("SetCurrentSceneCollection", {"sceneCollectionName": "CV"})
        self.assertTrue(wait_until(lambda: assignments(obs.vendor("GetStatus")["scenes"]) == [
            ("Intro", "Main"), ("Outro", "")]))
        obs.expect_clean_close(self)

    @retry_after_host_crash
    def test_destinations_fail_and_come_back_alone_and_secrets_stay_secret(self):
        live, later, silent = RtmpServer(keep=KEEP).start(), RtmpServer(keep=KEEP), SilentServer()
        for closer in (live.stop, later.stop, silent.close):
            self.addCleanup(closer)
        address = f"rtmp://user:pa55word@127.0.0.1:{live.port}/live?token=t0ken"
        obs = start_obs(self, stream=(live.app_url, "main-key"), profile_settings={
            "rtmpurl": address, "streamkey": "s3cretkey", "name1": "Live", "canvaswidth": 360, "canvasheight": 640,
            "Destination2": {"name": "Later", "url": later.app_url, "key": "later-key"},
            "Destination3": {"name": "Silent", "url": f"rtmp://127.0.0.1:{silent.port}/live", "key": "silent-key"}})
        replies = []

        # The main stream starts all three: one streams, one is refused, one never hears back.
        obs.request("StartStream")
        self.wait_state(obs, "Live", "live")
        self.wait_state(obs, "Later", "failed")
        self.wait_state(obs, "Silent", "failed", timeout=40)
        notice = obs.wait_for_window(NOTICE, timeout=10)
        self.assertIsNotNone(notice, obs.dialogs())

        # With the notice up, the host's window is usable: a scene switch works.
        obs.request("CreateScene", {"sceneName": "Break"})
        obs.request("SetCurrentProgramScene", {"sceneName": "Break"})
        self.assertEqual(obs.request("GetCurrentProgramScene")["currentProgramSceneName"], "Break")

        # The refused destination's server comes up: it is started alone, the live one
        # keeps its one connection.
        later.start()
        self.assertEqual(obs.vendor("StartStreaming", {"destination": "Later"}, replies), {"ok": True})
        self.wait_state(obs, "Later", "live")
        self.assertTrue(wait_until(lambda: later.recordings("later-key")))
        time.sleep(3)  # past the encode's next keyframe, which the joined stream starts from
        self.assertEqual(self.destination(obs, "Live")["state"], "live")
        self.assertEqual(len([p for p in live.recordings_dir.glob("*.flv") if not p.name.startswith("main-key")]), 1)
        for reply in (obs.vendor("GetStatus", replies=replies), obs.vendor("StopStreaming", {"destination": "Later"},
                                                                           replies)):
            self.assertTrue(reply["ok"], reply)
        self.wait_state(obs, "Later", "stopped")
        info = media_probe.probe(later.recordings("later-key")[0])
        self.assertEqual(info["decode_errors"], "", media_probe.describe(info))
        self.assertIsNotNone(info["video"], media_probe.describe(info))
        self.assertGreater(info["duration"], 0.5, media_probe.describe(info))
        self.assertEqual(self.destination(obs, "Live")["state"], "live")
        obs.request("StopStream")
        self.assertTrue(wait_until(lambda: not obs.vendor("GetStatus")["streaming"]))

        # It closes at the first request, whatever notice is up.
        self.assertTrue(obs.closes_at_once(), (obs.dialogs(), obs.log_text().splitlines()[-30:]))
        self.assertEqual(obs.obs.returncode, 0)
        texts = [obs.log_text(), obs.stdout_path.read_text(errors="replace"), json.dumps(replies)]
        for secret in SECRETS:
            for text in texts:
                self.assertNotIn(secret, text)
        self.assertIn("rtmp://****@127.0.0.1", obs.log_text())


if __name__ == "__main__":
    main()
