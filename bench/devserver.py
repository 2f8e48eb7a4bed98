"""lumra_devserver for the Python benchmarks, and a session configuration for it."""
import json
import subprocess
import sys
import tempfile


def start_devserver(build, *args):
    """(process, port) of an in-memory server of the build folder, started with `args`;
    exits the benchmark when it does not start."""
    proc = subprocess.Popen([str(build / "lumra_devserver"), "--port", "0", "--db", ":memory:",
                             *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    if not line.strip().isdigit():
        proc.kill()
        sys.exit(f"devserver did not start: {line!r}")
    return proc, int(line)


def session_config(port):
    """The path of a temporary session configuration of the server on `port` (English texts);
    the caller removes the file."""
    with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as f:
        json.dump({"ingest": {"remotes": [{"name": "db", "host": "127.0.0.1", "port": port}]},
                   "gui": {"language": "en"}}, f)
    return f.name
