#!/usr/bin/env python3
"""What a process costs while nothing happens in it: a call that sleeps, eight
nodes sleeping in a fan-out, and an idle serve on a nats-server on loopback.

CPU and voluntary context switches come from the kernel (wait4's rusage for a
finished call, /proc/PID/stat and /proc/PID/status for the serve), over whole
runs; the figures are sums over all threads of the process.

  bench/idle.py [--build DIR] [--rounds N] [--serve-seconds S] [--skip-serve]
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time


def run_call(zylhost, args):
    """Runs one zylhost call; returns (cpu seconds, voluntary switches)."""
    child = subprocess.Popen([zylhost] + args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit("zylhost %s: exit status %d" % (" ".join(args), status))
    return usage.ru_utime + usage.ru_stime, usage.ru_nvcsw


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def thread_switches(pid):
    """Voluntary switches of every thread of `pid` so far."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as status:
            for line in status:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def idle_serve(zylhost, seconds):
    """Share of a core an idle serve uses over `seconds`, after a settling second."""
    port = free_port()
    with tempfile.TemporaryDirectory() as store:
        server = subprocess.Popen(["nats-server", "-a", "127.0.0.1", "-p", str(port), "-sd", store],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_for_port(port, time.monotonic() + 10):
                sys.exit("nats-server did not start")
            serve = subprocess.Popen([zylhost, "--nats", "nats://127.0.0.1:%d" % port,
                                      "--pool", "w=2", "serve"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(1.5)
                cpu0, switches0, wall0 = cpu_seconds(serve.pid), thread_switches(serve.pid), time.monotonic()
                time.sleep(seconds)
                cpu1, switches1, wall1 = cpu_seconds(serve.pid), thread_switches(serve.pid), time.monotonic()
            finally:
                serve.terminate()
                serve.wait(timeout=30)
        finally:
            server.terminate()
            server.wait(timeout=30)
    wall = wall1 - wall0
    return 100.0 * (cpu1 - cpu0) / wall, (switches1 - switches0) / wall


def spread(values):
    ordered = sorted(values)
    return "median %s, range %s-%s" % (fmt(ordered[len(ordered) // 2]), fmt(ordered[0]), fmt(ordered[-1]))


def fmt(value):
    return ("%.3f" % value) if isinstance(value, float) else str(value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--serve-seconds", type=float, default=20)
    parser.add_argument("--skip-serve", action="store_true")
    options = parser.parse_args()
    zylhost = os.path.join(options.build, "bin", "zylhost")

    sleep = ["call", "zylSleep", '{"waitingTime":3000}']
    inputs = ",".join(['{"waitingTime":3000}'] * 8)
    fanout = ["--pool", "w=8", "call", "zylApplyForEach",
              '{"function":"zylSleep","version":1,"pool":"w","inputs":[%s]}' % inputs]
    for name, args in (("one call sleeping 3 s", sleep), ("8 nodes sleeping 3 s", fanout)):
        runs = [run_call(zylhost, args) for _ in range(options.rounds)]
        print("%s: CPU s %s; voluntary switches %s" %
              (name, spread([cpu for cpu, _ in runs]), spread([n for _, n in runs])))
    if not options.skip_serve:
        share, switches = idle_serve(zylhost, options.serve_seconds)
        print("idle serve (2 nodes), %.0f s: %.3f %% of a core, %.0f voluntary switches/s" %
              (options.serve_seconds, share, switches))


if __name__ == "__main__":
    main()
