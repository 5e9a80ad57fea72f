"""The harness finds a stream on its sound servers whatever language the user
running the suite reads: it parses pactl's listings, which gettext translates
from LANGUAGE even under LC_ALL=C.UTF-8. A stream played into a server of each
kind of home the scenarios use (an X session's, and the directory of a
scenario without a display) is found with a German user's environment."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import xsession  # noqa: E402
from audio_server_e2e import PulseServer  # noqa: E402
from cli_e2e import ServerHome  # noqa: E402

SKIPPED = 77
GERMAN = {"LANG": "de_DE.UTF-8", "LANGUAGE": "de:en", "LC_ALL": "C.UTF-8"}


class Scenario:
    """What ServerHome takes from a scenario's context."""

    def __init__(self, tmp):
        self.tmp = tmp


def found(home):
    """Whether a stream played into a server at `home` shows in the harness's
    listing of the server's streams."""
    server = PulseServer(home)
    player = None
    try:
        server.start()
        player = subprocess.Popen(["pacat", "--playback", "--raw", "--property=application.name=language-probe"],
                                  env=server.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        player.stdin.write(bytes(44100 * 4))
        player.stdin.flush()
        try:
            xsession.wait_until(lambda: any(s.get("application.name") == "language-probe"
                                            for s in server.sink_inputs()), 20, what="the probe's stream")
            return True
        except xsession.E2EError:
            return False
    finally:
        if player:
            xsession.kill_group(player)
        server.stop()


def main():
    os.environ.update(GERMAN)
    for tool in ("pulseaudio", "pactl", "pacat", "parec"):
        if shutil.which(tool) is None:
            print("SKIP %s is not installed" % tool)
            return SKIPPED
    # Without pactl's German catalogue this check could not fail.
    usage = subprocess.run(["pactl", "--help"], capture_output=True, text=True, timeout=60).stdout
    if "[options]" in usage:
        print("SKIP pactl has no German translation here")
        return SKIPPED
    failures = []
    with tempfile.TemporaryDirectory(prefix="sounds-language-") as work:
        bare, x = os.path.join(work, "bare"), os.path.join(work, "x")
        os.makedirs(bare)
        os.makedirs(x)
        results = [("a scenario's directory", found(ServerHome(Scenario(bare))))]
        with xsession.XSession(x) as session:
            results.append(("an X session", found(session)))
    for what, ok in results:
        print("%s %s: the stream %s" % ("PASS" if ok else "FAIL", what, "found" if ok else "not listed"))
        if not ok:
            failures.append(what)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
