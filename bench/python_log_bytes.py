"""Packets per second through `Router.log_bytes` to a Python side callable,
beside the C++ figure of the same road (`BM_LogBytes` of vorlnet_bench).

Run by hand after a release build, from the repository's root:
    /usr/bin/python3 bench/python_log_bytes.py [--build build/release]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

LOG_TYPE = 3100  # as the C++ benchmark: a dynamic Float64 type
LOG_SINK = 8  # to an endpoint the router has no handler for


def python_rate(vorlnet, seconds):
    if not vorlnet.data_type_exists(LOG_TYPE):
        vorlnet.register_endpoint(LOG_SINK, "BENCH_LOG_SINK")
        vorlnet.register_data_type(LOG_TYPE, "BENCH_LOG_F64", False, 0, 0, 0, [LOG_SINK])
    frames = [0]

    def sink(frame):
        frames[0] += 1

    router = vorlnet.Router(hostname="bench-logger")
    router.add_side_packed("sink", sink)
    payloads = [i.to_bytes(8, "little") for i in range(4096)]  # a new reading each time
    logged = 0
    start = time.perf_counter()
    deadline = start + seconds
    while True:
        for payload in payloads:
            router.log_bytes(LOG_TYPE, payload)
        logged += len(payloads)
        now = time.perf_counter()
        if now >= deadline:
            break
    if frames[0] != logged:
        raise SystemExit(f"only {frames[0]} of {logged} packets reached the side")
    return logged / (now - start)


def cpp_rate(bench):
    if not os.path.exists(bench):
        return None
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        # The program's own console report goes to stdout; the figures are read from the file.
        subprocess.run([bench, "--benchmark_filter=^BM_LogBytes$", f"--benchmark_out={report.name}",
                        "--benchmark_out_format=json"], capture_output=True, check=True)
        runs = json.load(open(report.name))["benchmarks"]
    return runs[0]["items_per_second"] if runs else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="the build folder (default build/release)")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long the Python loop runs")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import vorlnet

    py = python_rate(vorlnet, args.seconds)
    cpp = cpp_rate(os.path.join(args.build, "bench", "vorlnet_bench"))
    print("8-byte packets logged and handed to one side's callback")
    print(f"  Python  Router.log_bytes -> Python callable  {py:12,.0f} packets/s")
    if cpp is None:
        print("  C++     Router::send_log_bytes -> callback   (vorlnet_bench not built)")
    else:
        print(f"  C++     Router::send_log_bytes -> callback   {cpp:12,.0f} packets/s  ({cpp / py:.1f}x)")


if __name__ == "__main__":
    main()
