"""lumra_devserver for the Python benchmarks."""
import subprocess
import sys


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
