#!/usr/bin/env python3
"""The tool's benchmarks, run by ./scripts/bench: one table, every figure beside its goal.

Everything runs on a private Xvfb display, against qx39m06-sim on pseudo-terminals, with the line
watched by bench_line_tap (which counts the cycles and checks every reply's length, address,
function and CRC: the benchmark's own judgement, not the tool's). A reply counts as good only
when it is whole before the master's next request: the tool empties its receive side before each
request, so a reply still coming in then is lost to it. The simulator and the tap run at a
real-time priority where that is allowed, so that the line keeps its byte time on a busy machine;
the simulator's humidity drifts a little with every reply, as a real one does.

Start-up      bench_first_frame starts a program and waits for the X Damage extension to report
              the first drawing in its window: exec to first frame, the program's CPU time by
              then and its peak resident memory. qx39m06 and a bare Qt window of the same size
              with one Chinese label (bench_bare_window, built the same way) take turns; the
              ratio is the median of the rounds' ratios.
Find          qx39m06 find --scan against a unit at 2400 baud and station 247 that ignores the
              address read: the rate tried last and the station scanned last, so that every
              station of every rate is tried first. The wall clock from start to exit.
Cycling       The real window, cycling at 50 ms ("循环" pressed with xdotool), and mbpoll polling
              the same 15 holding registers every 50 ms, take turns on the same simulator, at
              38400 and then at 9600 baud (the simulator sends its replies at that byte time).
              Each turn counts the cycles on the line and the CPU time the program used
              (all its threads; the X server's own time is shown apart). The CPU ratio is the
              median of the rounds' ratios.
Memory        The tool's resident memory after its first 30 s of cycling and at the end of its
              cycling; --long SECONDS adds one unbroken run of that length (600 for the
              10-minute figure).
System calls  strace -c -f counts every system call of the tool (all its threads) while it cycles
              at 50 ms, 38400 baud, over 100 cycles on the line, and the same for mbpoll; the
              table per program is kept in the scratch folder (--keep).
Instructions  The tool runs under callgrind with an interval of 1 s. With the tool still, its
              counts are zeroed, "循环" is pressed, 20 cycles run, "停止" is pressed and, once all
              is still again, the counts are dumped. The same with no cycle in between (stopped
              before the first tick) gives the cost of the two presses, which is subtracted.
              User-space instructions (the tool, Qt, the C library, Xlib: everything in the
              process) divided by the cycles on the line. The simulator sends at 2400 baud
              there, so that the tool, slowed down by callgrind, still gets each byte of a reply
              by itself as it does at full speed.
Rack          qx39m06 watch polls 32 stations of one simulator (--stations 1-32) at 9600 baud,
              round after round (--interval 0), for --rack-seconds; the simulator answers each
              at once and sends at the byte time. Its mean round time is set against the sum of
              each request's and reply's line time (43 bytes a station at 10 bits a byte), and
              beside it against the replies alone (what the simulator's pseudo-terminal really
              takes: a request crosses it at once).
Reply times   The serial port test's refusal cases (monitor open and closed, after a quiet spell),
              three times: the worst difference between the port's reply time and the simulator's
              logged one, and between the simulator writing the last byte and the port taking it.

Feeds         qx39m06 watch on the same rack of 32 at 9600 baud, alone and with --mqtt (a Mosquitto
              broker the bench starts on loopback), --metrics FILE.prom and --metrics-listen
              (scraped once a second), in alternating turns of --feed-seconds after a warm-up:
              CPU per round from the process's CPU clock and the rounds it made. Each side's
              least turn is its figure (the machine's bursts only add), the medians beside; the
              feeds' share is set against the goal of under 10 %. --feed-only runs this alone.
Micro         Google Benchmark on the pure core: CPU time per call, median of 5 repetitions.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

# Where the window's controls stand, in pixels from the window's top-left corner: the layout's
# twips (left and top of the frame plus those of the control, half its size) divided by 15.
TIMER_FIELD = (292, 425)  # txtTimerSet
CYCLE_BUTTON = (468, 420)  # cmdOneM "循环"
STOP_BUTTON = (540, 420)  # cmdStopOnce "停止"
WINDOW_SIZE = (668, 474)
POINTER_PARK = (1015, 760)  # off the window, so that no hover repaints while measuring

WARM_S = 1.0
INTERVAL_MS = 50
MEMORY_EARLY_S = 30.0


def fail(message):
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(1)



def cpu_seconds(pid):
    # The process's CPU clock (all threads, ended ones included), as clock_getcpuclockid()
    # gives it on Linux: MAKE_PROCESS_CPUCLOCK(pid, CPUCLOCK_SCHED).
    return time.clock_gettime((~pid << 3) | 2)


def status_field(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def realtime_prefix():
    """The simulated line keeps its timing on a busy machine only when the simulator and the tap
    are not queued behind other work: both run at a real-time priority where that is allowed
    (they sleep between bytes, so they take little). The programs measured run as usual."""
    if subprocess.run(["chrt", "-f", "20", "true"], capture_output=True).returncode == 0:
        return ["chrt", "-f", "20"]
    print("bench: no real-time priority for the simulator (run as root for exact line timing)", file=sys.stderr)
    return []


def stop(process, timeout=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Tap:
    def __init__(self, prefix, binary, log, env):
        self.p = subprocess.Popen(
            [*prefix, binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True, env=env
        )
        paths = self.p.stdout.readline().split()
        if len(paths) != 3:
            fail("the line tap did not start")
        self.tool_path, self.other_path, self.controller_path = paths

    def _ask(self, command):
        self.p.stdin.write(command + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().split()

    def stats(self):
        v = [int(x) for x in self._ask("stats")]
        return {"tool": v[0:4], "other": v[4:8], "idle_s": v[8] / 1e9}

    def reset(self):
        self._ask("reset")

    def close(self):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.flush()
        except OSError:
            pass
        stop(self.p)


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.join(args.build, "bin")
        self.tmp = tempfile.mkdtemp(prefix="qx39m06-bench-")
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ)
        self.env.update(
            {
                "XDG_RUNTIME_DIR": runtime,
                # Never the user's own settings.
                "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
                "QT_QPA_PLATFORM": "xcb",
                "LC_ALL": "C.UTF-8",
            }
        )
        self.env.pop("WAYLAND_DISPLAY", None)
        self.xvfb = None
        self.tap = None
        self.sim = None
        self.results = {}

    # --- the stage -----------------------------------------------------------------------------

    def start_display(self):
        # A display number of its own, clear of the usual ones; Xvfb names it on the descriptor
        # once it accepts connections.
        for number in range(90, 200):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            read_end, write_end = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"],
                pass_fds=[write_end],
                stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(self.tmp, "xvfb.log"), "a"),
            )
            os.close(write_end)
            with os.fdopen(read_end) as f:
                ready = f.readline().strip()
            if ready == str(number):
                self.env["DISPLAY"] = f":{number}"
                return
            stop(self.xvfb)
        fail("Xvfb did not start")

    def start_sim(self, baud):
        stop(self.sim)
        self.sim = subprocess.Popen(
            [*self.realtime, os.path.join(self.bin, "qx39m06-sim"), "--device", self.tap.controller_path, "--baud", str(baud)],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        if not self.sim.stdout.readline().strip():
            fail("the simulator did not start")

    def xdotool(self, *arguments, check=True):
        r = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            fail("xdotool " + " ".join(arguments) + ": " + r.stderr.strip())
        return r.stdout

    def start_tool(self, prefix=(), timeout=60):
        self.tap.reset()
        env = dict(self.env, QX39M06_COM1=self.tap.tool_path)
        log = open(os.path.join(self.tmp, "tool.log"), "a")
        tool = subprocess.Popen([*prefix, os.path.join(self.bin, "qx39m06")], env=env, stdout=log, stderr=log)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if tool.poll() is not None:
                state = "running" if self.xvfb.poll() is None else f"ended ({self.xvfb.returncode})"
                fail(f"the tool ended at start-up (the X server is {state}); see {log.name}")
            for window in self.xdotool("search", "--onlyvisible", "--pid", str(tool.pid), check=False).split():
                geometry = dict(
                    line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", window).split()
                )
                # The status line below the controls adds one line to the window's height.
                width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
                if width == WINDOW_SIZE[0] and WINDOW_SIZE[1] <= height < WINDOW_SIZE[1] + 40:
                    tool.window = window
                    tool.origin = (int(geometry["X"]), int(geometry["Y"]))
                    return tool
            time.sleep(0.2)
        stop(tool)
        fail("the tool's window did not show")

    def click(self, tool, spot):
        # Where the window stands now: a slow start (under valgrind) may place it only after it
        # first showed, and a click at the old place would miss the button.
        geometry = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", tool.window).split())
        tool.origin = (int(geometry["X"]), int(geometry["Y"]))
        x, y = tool.origin[0] + spot[0], tool.origin[1] + spot[1]
        self.xdotool("mousemove", str(x), str(y), "click", "1", "mousemove", *map(str, POINTER_PARK))

    def set_interval(self, tool, ms):
        self.click(tool, TIMER_FIELD)
        self.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.xdotool("type", str(ms))

    def requests(self):
        return self.tap.stats()["tool"][0]

    # --- start-up ------------------------------------------------------------------------------

    def first_frame(self, program, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        r = subprocess.run(
            [os.path.join(self.bin, "bench_first_frame"), os.path.join(self.bin, program)],
            env=env,
            capture_output=True,
            text=True,
            timeout=120,
        )
        m = re.search(r"frame_ms=([\d.]+) cpu_ms=([\d.]+) hwm_kib=(\d+)", r.stdout)
        if r.returncode != 0 or not m:
            fail(f"start-up of {program} not measured: {r.stderr.strip()}")
        return float(m[1]), float(m[2]), int(m[3])

    def startup(self):
        rounds = self.args.startup_rounds
        print(f"start-up: {rounds} rounds, qx39m06 and the bare window taking turns", flush=True)
        tool_env = {"QX39M06_COM1": self.tap.tool_path}
        # One unmeasured run each first: font caches and the like.
        self.tap.reset()
        self.first_frame("qx39m06", tool_env)
        self.first_frame("bench_bare_window")
        tool, bare = [], []
        for i in range(rounds):
            order = [("tool", tool), ("bare", bare)]
            if i % 2:
                order.reverse()
            for name, into in order:
                if name == "tool":
                    self.tap.reset()
                    into.append(self.first_frame("qx39m06", tool_env))
                else:
                    into.append(self.first_frame("bench_bare_window"))
        self.results["startup"] = {
            "tool": [statistics.median(x[k] for x in tool) for k in range(3)],
            "bare": [statistics.median(x[k] for x in bare) for k in range(3)],
            "ratio": [statistics.median(t[k] / b[k] for t, b in zip(tool, bare)) for k in range(3)],
            "rounds": rounds,
        }

    # --- the longest search --------------------------------------------------------------------

    def scan(self):
        """qx39m06 find --scan for a unit at 2400 baud (the rate tried last) at station 247 that
        ignores the address read: every rate's 247 stations are tried before it answers."""
        print("find: a whole scan, the unit at 2400 baud and station 247", flush=True)
        sim = subprocess.Popen(
            [*self.realtime, os.path.join(self.bin, "qx39m06-sim"), "--line-baud", "2400",
             "--address", "247", "--no-address-read", "--no-drift"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        try:
            path = sim.stdout.readline().strip()
            if not path:
                fail("the simulator did not start")
            t0 = time.monotonic()
            r = subprocess.run([os.path.join(self.bin, "qx39m06"), "find", "--scan"],
                               env=dict(self.env, QX39M06_COM1=path), capture_output=True,
                               text=True, timeout=900)
            seconds = time.monotonic() - t0
        finally:
            stop(sim)
        self.results["scan"] = {
            "seconds": seconds,
            "found": r.returncode == 0 and "找到：2400 波特，站号 247" in r.stdout,
        }

    # --- cycling -------------------------------------------------------------------------------

    def measure(self, pid, side, seconds, on_tick=None):
        """CPU seconds of pid and of the X server, and the line's counts, over the next seconds."""
        before = self.tap.stats()[side]
        cpu0, x0, t0 = cpu_seconds(pid), cpu_seconds(self.xvfb.pid), time.monotonic()
        w0 = status_field(pid, "voluntary_ctxt_switches")
        while time.monotonic() - t0 < seconds:
            time.sleep(min(0.25, seconds - (time.monotonic() - t0)))
            if on_tick:
                on_tick(time.monotonic() - t0)
        cpu1, x1, t1 = cpu_seconds(pid), cpu_seconds(self.xvfb.pid), time.monotonic()
        w1 = status_field(pid, "voluntary_ctxt_switches")
        after = self.tap.stats()[side]
        d = [a - b for a, b in zip(after, before)]
        return {"cpu": cpu1 - cpu0, "x": x1 - x0, "wall": t1 - t0, "cycles": d[0], "answered": d[1], "good": d[2],
                "line": d[3] / 1e9, "wakeups": w1 - w0}

    def tool_turn(self, tool, memory):
        self.click(tool, CYCLE_BUTTON)
        time.sleep(WARM_S)

        def sample(elapsed):
            total = memory["cycled"] + elapsed
            if "early" not in memory and total >= MEMORY_EARLY_S:
                memory["early"] = (total, status_field(tool.pid, "VmRSS"))

        m = self.measure(tool.pid, "tool", self.args.seconds, sample)
        memory["cycled"] += m["wall"]
        memory["late"] = (memory["cycled"], status_field(tool.pid, "VmRSS"))
        self.click(tool, STOP_BUTTON)
        time.sleep(0.3)  # the last reply
        return m

    def mbpoll_turn(self, baud):
        self.tap.reset()
        mbpoll = subprocess.Popen(
            ["mbpoll", "-m", "rtu", "-a", "1", "-0", "-r", "0", "-c", "15", "-t", "4", "-b", str(baud),
             "-P", "none", "-l", str(INTERVAL_MS), self.tap.other_path],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, "mbpoll.log"), "a"),
        )
        time.sleep(WARM_S)
        m = self.measure(mbpoll.pid, "other", self.args.seconds)
        stop(mbpoll)
        time.sleep(0.3)
        return m

    def cycling(self):
        self.start_sim(38400)
        tool = self.start_tool()
        self.set_interval(tool, INTERVAL_MS)
        # Check that the window really cycles at 50 ms before measuring anything.
        n0 = self.requests()
        self.click(tool, CYCLE_BUTTON)
        time.sleep(1.0)
        self.click(tool, STOP_BUTTON)
        if self.requests() - n0 < 10:
            fail("the tool did not start cycling at 50 ms (interval field or button not reached)")
        memory = {"cycled": 0.0}
        for baud in (38400, 9600):
            if baud != 38400:
                self.start_sim(baud)
            print(f"cycling at {baud} baud: {self.args.rounds} rounds of {self.args.seconds:.0f} s, qx39m06 and mbpoll taking turns",
                  flush=True)
            turns = {"tool": [], "mbpoll": []}
            for i in range(self.args.rounds):
                order = ["tool", "mbpoll"] if i % 2 == 0 else ["mbpoll", "tool"]
                for name in order:
                    if name == "mbpoll" and self.args.tool_only:
                        continue
                    if name == "tool":
                        turns["tool"].append(self.tool_turn(tool, memory))
                    else:
                        turns["mbpoll"].append(self.mbpoll_turn(baud))
            self.results[f"cycling{baud}"] = turns
        self.results["memory"] = dict(memory)
        stop(tool)
        if self.args.long:
            self.long_run()

    def long_run(self):
        seconds = self.args.long
        print(f"memory: one unbroken run of {seconds} s cycling at 38400 baud", flush=True)
        self.start_sim(38400)
        tool = self.start_tool()
        self.set_interval(tool, INTERVAL_MS)
        memory = {"cycled": 0.0}
        self.click(tool, CYCLE_BUTTON)
        t0 = time.monotonic()
        while time.monotonic() - t0 < seconds:
            time.sleep(1.0)
            elapsed = time.monotonic() - t0
            if "early" not in memory and elapsed >= MEMORY_EARLY_S:
                memory["early"] = (elapsed, status_field(tool.pid, "VmRSS"))
        memory["cycled"] = time.monotonic() - t0
        memory["late"] = (memory["cycled"], status_field(tool.pid, "VmRSS"))
        stop(tool)
        self.results["memory_long"] = memory

    # --- system calls --------------------------------------------------------------------------

    def strace_cycles(self, pid, side, cycles, out):
        """Every system call of pid (all threads) over the given number of cycles on the line."""
        tracer = subprocess.Popen(["strace", "-c", "-f", "-o", out, "-p", str(pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # attached to every thread
        n0 = self.tap.stats()[side][0]
        deadline = time.monotonic() + 60
        while self.tap.stats()[side][0] < n0 + cycles:
            if time.monotonic() > deadline:
                tracer.terminate()
                fail(f"strace: {self.tap.stats()[side][0] - n0} of {cycles} cycles came")
            time.sleep(0.02)
        n1 = self.tap.stats()[side][0]
        tracer.send_signal(signal.SIGINT)
        tracer.wait(30)
        with open(out) as f:
            text = f.read()
        total = re.search(r"^100\.00\s+\S+\s+\S+\s+(\d+)", text, re.M)
        if not total:
            fail("strace wrote no summary")
        calls = {m.group(2): int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", text, re.M)}
        return {"total": int(total[1]), "cycles": n1 - n0, "calls": calls}

    def syscalls(self, cycles=100):
        print(f"system calls: strace over {cycles} cycles at 38400 baud, qx39m06 and mbpoll", flush=True)
        self.start_sim(38400)
        tool = self.start_tool()
        self.set_interval(tool, INTERVAL_MS)
        self.click(tool, CYCLE_BUTTON)
        time.sleep(WARM_S)
        result = {"tool": self.strace_cycles(tool.pid, "tool", cycles, os.path.join(self.tmp, "strace-qx39m06.txt"))}
        self.click(tool, STOP_BUTTON)
        stop(tool)
        if self.args.tool_only:
            self.results["syscalls"] = result
            return
        mbpoll = subprocess.Popen(
            ["mbpoll", "-m", "rtu", "-a", "1", "-0", "-r", "0", "-c", "15", "-t", "4", "-b", "38400",
             "-P", "none", "-l", str(INTERVAL_MS), self.tap.other_path],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, "mbpoll.log"), "a"),
        )
        time.sleep(WARM_S)
        result["mbpoll"] = self.strace_cycles(mbpoll.pid, "other", cycles, os.path.join(self.tmp, "strace-mbpoll.txt"))
        stop(mbpoll)
        self.results["syscalls"] = result

    # --- instructions --------------------------------------------------------------------------

    def wait_idle(self, pid):
        """Until nothing moves: no byte on the line and the process using no CPU for a while."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            c0 = cpu_seconds(pid)
            time.sleep(0.5)
            if cpu_seconds(pid) - c0 < 0.01 and self.tap.stats()["idle_s"] >= 0.5:
                return
        fail("callgrind: the tool never went idle")

    def callgrind_control(self, option, pid):
        r = subprocess.run(["callgrind_control", option, str(pid)], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            fail(f"callgrind_control {option}: {r.stdout.strip()} {r.stderr.strip()}")

    def counted(self, tool, cycles):
        """Instructions, cycles and good replies from zeroing the counts, pressing "循环", letting
        the given number of cycles run, pressing "停止", to dumping the counts once all is still."""
        prefix = f"callgrind.out.{tool.pid}."
        self.wait_idle(tool.pid)
        before = self.tap.stats()["tool"]
        self.callgrind_control("-z", tool.pid)
        self.click(tool, CYCLE_BUTTON)
        deadline = time.monotonic() + 60 + 10 * cycles
        while self.requests() < before[0] + cycles:
            if time.monotonic() > deadline:
                fail(f"callgrind: {self.requests() - before[0]} of {cycles} cycles came; see tool.log (--keep)")
            time.sleep(0.05)
        if cycles:
            time.sleep(0.4)  # the last reply on the line
        self.click(tool, STOP_BUTTON)
        self.wait_idle(tool.pid)
        after = self.tap.stats()["tool"]
        dumps_before = {f for f in os.listdir(self.tmp) if f.startswith(prefix)}
        self.callgrind_control("-d", tool.pid)
        dumps = {f for f in os.listdir(self.tmp) if f.startswith(prefix)} - dumps_before
        if len(dumps) != 1:
            fail("callgrind wrote no dump")
        with open(os.path.join(self.tmp, dumps.pop())) as f:
            totals = [int(line.split()[1]) for line in f if line.startswith("totals:")]
        if not totals:
            fail("callgrind dump without totals")
        return totals[0], after[0] - before[0], after[2] - before[2]

    def instructions(self):
        cycles = self.args.callgrind_cycles
        print(f"instructions: callgrind over {cycles} cycles", flush=True)
        self.start_sim(2400)
        tool = self.start_tool(
            ["valgrind", "--tool=callgrind", "--vgdb=yes", f"--callgrind-out-file={self.tmp}/callgrind.out.%p"],
            timeout=300,
        )
        self.set_interval(tool, 1000)
        self.counted(tool, 3)  # warm: the first cycles draw and cache things once
        presses = None
        for _ in range(3):
            ir, n, _good = self.counted(tool, 0)
            if n == 0:  # the first tick is due a second after the press: it must not come
                presses = ir
                break
        if presses is None:
            fail("callgrind: could not press and stop again before the first tick")
        ir, n, good = self.counted(tool, cycles)
        stop(tool, timeout=30)
        self.results["callgrind"] = {"ir": ir - presses, "presses": presses, "cycles": n, "good": good}

    # --- rack ----------------------------------------------------------------------------------

    def rack(self):
        stations, baud, seconds = 32, 9600, self.args.rack_seconds
        print(f"rack: {stations} stations at {baud} baud for {seconds:.0f} s", flush=True)
        sim = subprocess.Popen(
            [*self.realtime, os.path.join(self.bin, "qx39m06-sim"), "--stations", f"1-{stations}", "--baud",
             str(baud)],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        try:
            path = sim.stdout.readline().strip()
            if not path:
                fail("the simulator did not start")
            env = dict(self.env, QX39M06_COM1=path, QT_QPA_PLATFORM="offscreen")
            tool = subprocess.Popen(
                [os.path.join(self.bin, "qx39m06"), "watch", "--stations", f"1-{stations}", "--interval", "0",
                 "--baud", str(baud), "--json"],
                stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
                text=True,
                env=env,
            )
            time.sleep(seconds)
            tool.send_signal(signal.SIGTERM)
            out, _ = tool.communicate(timeout=30)
        finally:
            stop(sim)
        result = json.loads(out)
        if tool.returncode != 0:
            fail(f"qx39m06 watch ended with {tool.returncode}")
        good = sum(s["good"] for s in result["stations"])
        failed = sum(s["failed"] for s in result["stations"])
        byte_ms = 10_000 / baud
        self.results["rack"] = {
            "stations": stations,
            "rounds": result["rounds"],
            "mean": result["roundMs"]["mean"],
            "longest": result["roundMs"]["longest"],
            "line": stations * (8 + 35) * byte_ms,
            "replies": stations * 35 * byte_ms,
            "good": good,
            "failed": failed,
        }

    # --- feeds ---------------------------------------------------------------------------------

    def feed_turn(self, path, extra, seconds, scrape_port=None):
        env = dict(self.env, QX39M06_COM1=path, QT_QPA_PLATFORM="offscreen")
        tool = subprocess.Popen(
            [os.path.join(self.bin, "qx39m06"), "watch", "--stations", "1-32", "--interval", "0",
             "--baud", "9600", "--json", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        started = time.monotonic()
        time.sleep(WARM_S * 2)
        cpu0, t0 = cpu_seconds(tool.pid), time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end:
            time.sleep(1.0)
            if scrape_port:
                try:
                    urllib.request.urlopen(f"http://127.0.0.1:{scrape_port}/metrics", timeout=5).read()
                except OSError:
                    pass
        cpu1, t1 = cpu_seconds(tool.pid), time.monotonic()
        tool.send_signal(signal.SIGTERM)
        out, _ = tool.communicate(timeout=30)
        result = json.loads(out)
        rounds_per_s = result["rounds"] / (time.monotonic() - started)
        return {"cpu_per_round_ms": (cpu1 - cpu0) / (t1 - t0) / rounds_per_s * 1000,
                "rounds_per_s": rounds_per_s}

    def feeds(self):
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        if not os.path.exists(mosquitto):
            print("feeds: no mosquitto (Debian package mosquitto), left out", file=sys.stderr)
            return
        turns, seconds = self.args.feed_turns, self.args.feed_seconds
        print(f"feeds: watch alone and with MQTT and metrics, {turns} x {seconds:.0f} s each", flush=True)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            scrape = s.getsockname()[1]
        conf = os.path.join(self.tmp, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        broker = subprocess.Popen([mosquitto, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sim = subprocess.Popen(
            [*self.realtime, os.path.join(self.bin, "qx39m06-sim"), "--stations", "1-32", "--baud", "9600"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        alone, fed = [], []
        try:
            path = sim.stdout.readline().strip()
            if not path:
                fail("the simulator did not start")
            extra = ["--mqtt", f"mqtt://127.0.0.1:{port}/bench", "--metrics", os.path.join(self.tmp, "bench.prom"),
                     "--metrics-listen", f"127.0.0.1:{scrape}"]
            for _ in range(turns):
                alone.append(self.feed_turn(path, [], seconds))
                fed.append(self.feed_turn(path, extra, seconds, scrape))
        finally:
            stop(sim)
            stop(broker)
        self.results["feeds"] = {"alone": alone, "fed": fed}

    # --- micro ---------------------------------------------------------------------------------

    def micro(self):
        print("micro-benchmarks", flush=True)
        r = subprocess.run(
            [os.path.join(self.bin, "bench_micro"), "--benchmark_format=json", "--benchmark_repetitions=5",
             "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"],
            capture_output=True,
            text=True,
        )
        if r.returncode != 0:
            fail("bench_micro: " + r.stderr.strip())
        data = json.loads(r.stdout)
        self.results["micro"] = {
            b["run_name"]: b["cpu_time"] for b in data["benchmarks"] if b.get("aggregate_name") == "median"
        }

    # --- reply times against the simulator's log ------------------------------------------------

    def reply_times(self):
        """The port's reply times against the simulator's own log, on this machine as it is now:
        the serial port test's refusal cases (the monitor open and closed, after a quiet spell),
        which print both figures; the test itself allows for a loaded machine."""
        print("reply times: the port against the simulator's log", flush=True)
        test = os.path.join(self.bin, "test_serial_pty")
        if not os.path.exists(test):
            return
        env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        worst_taken, worst_time, cases = 0.0, 0.0, 0
        for _ in range(3):
            r = subprocess.run([test, "aRefusalIsTakenWhenItComes"], capture_output=True, text=True, env=env,
                               timeout=120)
            for m in re.finditer(r"simulator ([\d.]+) ms, port ([\d.]+) ms \(taken (-?[\d.]+) ms", r.stdout):
                sim, port, taken = (float(g) for g in m.groups())
                worst_time = max(worst_time, abs(port - sim))
                worst_taken = max(worst_taken, abs(taken))
                cases += 1
        if cases:
            self.results["reply_times"] = {"cases": cases, "time": worst_time, "taken": worst_taken}

    # --- the table -----------------------------------------------------------------------------

    def table(self):
        rows = []

        def row(figure, measured, goal="", met=None):
            verdict = "" if met is None else ("met" if met else "NOT MET")
            rows.append((figure, measured, goal, verdict))

        def section(title):
            rows.append((title, None, None, None))

        if "startup" in self.results:
            s = self.results["startup"]
            section(f"Start-up (median of {s['rounds']} alternated rounds; bare = one Chinese label, same size)")
            row("exec to first frame", f"{s['tool'][0]:.1f} ms vs bare {s['bare'][0]:.1f} ms = {s['ratio'][0]:.2f}x",
                "<= 1.5x", s["ratio"][0] <= 1.5)
            row("CPU to first frame", f"{s['tool'][1]:.1f} ms vs bare {s['bare'][1]:.1f} ms = {s['ratio'][1]:.2f}x")
            row("peak resident memory", f"{s['tool'][2] / 1024:.1f} MiB vs bare {s['bare'][2] / 1024:.1f} MiB "
                f"= {s['ratio'][2]:.2f}x")
        if "scan" in self.results:
            f = self.results["scan"]
            section("Finding a unit (find --scan: 5 rates x 247 stations, the unit last)")
            row("whole scan, wall clock", f"{f['seconds']:.1f} s, "
                + ("found at 2400 / 247" if f["found"] else "NOT FOUND"), "<= 120 s",
                f["found"] and f["seconds"] <= 120)
        for baud, need in ((38400, 100.0), (9600, 99.0)):
            if f"cycling{baud}" not in self.results:
                continue
            turns = self.results[f"cycling{baud}"]
            t, mb = turns["tool"], turns["mbpoll"]
            section(f"Cycling at {INTERVAL_MS} ms, {baud} baud ({self.args.rounds} alternated rounds of {self.args.seconds:.0f} s each)")
            for name, runs in (("qx39m06", t), ("mbpoll", mb)):
                if not runs:
                    continue
                cycles = sum(r["cycles"] for r in runs)
                answered = sum(r["answered"] for r in runs)
                good = sum(r["good"] for r in runs)
                wall = sum(r["wall"] for r in runs)
                share = 100.0 * good / cycles if cycles else 0.0
                line_ms = sum(r["line"] for r in runs) / good * 1e3 if good else 0.0
                measured = (f"{cycles} sent ({cycles / wall:.1f}/s), {answered} replies, {good} good = {share:.2f} %"
                            f"; {line_ms:.1f} ms on the line")
                if name == "qx39m06":
                    row(f"{name}: cycles, replies, good (CRC)", measured,
                        "every cycle" if need == 100.0 else f">= {need:.0f} %", share >= need)
                else:
                    row(f"{name}: cycles, replies, good (CRC)", measured)
            tool_cpc = [r["cpu"] / r["cycles"] * 1e3 for r in t]
            mb_cpc = [r["cpu"] / r["cycles"] * 1e3 for r in mb]
            if mb_cpc:
                ratio = statistics.median(a / b for a, b in zip(tool_cpc, mb_cpc))
                row("CPU per cycle", f"{statistics.median(tool_cpc):.3f} ms vs mbpoll {statistics.median(mb_cpc):.3f} ms "
                    f"= {ratio:.2f}x", "<= 2.5x", ratio <= 2.5)
            else:
                row("CPU per cycle", f"{statistics.median(tool_cpc):.3f} ms (--tool-only)")
            share = statistics.median(r["cpu"] / r["wall"] * 100 for r in t)
            x_cpc = statistics.median(r["x"] / r["cycles"] * 1e3 for r in t)
            row("X server's time per cycle (qx39m06's drawing)", f"{x_cpc:.3f} ms", "<= 0.25 ms", x_cpc <= 0.25)
            row("  qx39m06: share of a core", f"{share:.1f} %")
            wakes = [statistics.median(r["wakeups"] / r["cycles"] for r in runs) if runs else float("nan")
                     for runs in (t, mb)]
            row("  wake-ups per cycle (main thread)", f"qx39m06 {wakes[0]:.1f}, mbpoll {wakes[1]:.1f}")

        sc = self.results.get("syscalls")
        if sc:
            section("System calls at 50 ms, 38400 baud (strace -c -f, all threads, 100 cycles)")
            per = {k: v["total"] / v["cycles"] for k, v in sc.items()}
            if "mbpoll" in per:
                row("system calls per cycle", f"qx39m06 {per['tool']:.1f}, mbpoll {per['mbpoll']:.1f}",
                    "<= mbpoll's", per["tool"] <= per["mbpoll"])
            else:
                row("system calls per cycle", f"qx39m06 {per['tool']:.1f} (--tool-only)")
            top = sorted(sc["tool"]["calls"].items(), key=lambda kv: -kv[1])[:6]
            row("  qx39m06's, by call", ", ".join(f"{name} {n / sc['tool']['cycles']:.1f}" for name, n in top))

        if "callgrind" in self.results:
            section("Resident memory while cycling")
            for key, label in (("memory", "alternated turns"), ("memory_long", "unbroken run (--long)")):
                m = self.results.get(key)
                if not m or "early" not in m:
                    continue
                growth = (m["late"][1] - m["early"][1]) / 1024
                row(f"after {m['early'][0]:.0f} s -> after {m['late'][0]:.0f} s of cycling ({label})",
                    f"{m['early'][1] / 1024:.2f} -> {m['late'][1] / 1024:.2f} MiB = {growth:+.2f} MiB",
                    "within 1 MiB over 10 min", abs(growth) <= 1.0)
            if "memory_long" not in self.results:
                row("  (10-minute figure: ./scripts/bench --long 600)", "")

            c = self.results["callgrind"]
            section("Instructions (callgrind; the presses of 循环 and 停止 measured apart and subtracted)")
            per = c["ir"] / c["cycles"]
            row("user-space instructions per cycle",
                f"{per / 1e6:.2f} M ({c['ir'] / 1e6:.1f} M over {c['cycles']} cycles, {c['good']} good replies; "
                f"presses {c['presses'] / 1e6:.1f} M)",
                "<= 0.89 M", per <= 0.89e6)
        r = self.results.get("rack")
        if r:
            section(f"A rack of {r['stations']} stations at 9600 baud (qx39m06 watch, {r['rounds']} rounds)")
            ratio = r["mean"] / r["line"]
            row("round time vs the requests' and replies' line time",
                f"{r['mean']:.1f} ms (longest {r['longest']}) vs {r['line']:.1f} ms = {ratio:.2f}x",
                "<= 1.1x", ratio <= 1.1)
            row("  against the replies alone (a request crosses the pseudo-terminal at once)",
                f"{r['mean'] / r['replies']:.2f}x of {r['replies']:.1f} ms")
            row("  replies good, failed", f"{r['good']}, {r['failed']}", "none failed", r["failed"] == 0)

        rt = self.results.get("reply_times")
        if rt:
            section(f"Refusal reply times against the simulator's log ({rt['cases']} cases: monitor open and closed, "
                    "after a quiet spell)")
            row("worst difference of the reply time", f"{rt['time']:.1f} ms", "<= 2 ms", rt["time"] <= 2.0)
            row("worst time from the last byte written to the port taking it", f"{rt['taken']:.1f} ms",
                "<= 2 ms", rt["taken"] <= 2.0)

        f = self.results.get("feeds")
        if f:
            section(f"Feeds at 32 stations (qx39m06 watch alone and with --mqtt, --metrics, --metrics-listen; "
                    f"{len(f['alone'])} alternating turns)")
            least = {k: min(t["cpu_per_round_ms"] for t in f[k]) for k in ("alone", "fed")}
            median = {k: statistics.median(t["cpu_per_round_ms"] for t in f[k]) for k in ("alone", "fed")}
            more = least["fed"] / least["alone"] - 1 if least["alone"] > 0 else 0
            row("CPU per round, alone", f"{least['alone']:.2f} ms (median {median['alone']:.2f})")
            row("CPU per round, with MQTT and metrics", f"{least['fed']:.2f} ms (median {median['fed']:.2f})")
            row("  added by the feeds", f"{more * 100:+.1f} %", "< 10 %", more < 0.10)
            row("  rounds per second, alone and fed",
                f"{statistics.median(t['rounds_per_s'] for t in f['alone']):.2f}, "
                f"{statistics.median(t['rounds_per_s'] for t in f['fed']):.2f}")

        if "micro" in self.results:
            section("Micro-benchmarks (CPU time per call, median of 5)")
        names = {
            "crc16OfRequestFrame": "Crc16 of a request frame (6 bytes)",
            "crc16OfReply": "CRC-16 over a 35-byte reply",
            "decodeRegisterBlock": "decoding a 35-byte register block",
            "dumpReply": "hex dump of a 35-byte block",
        }
        for key, label in names.items():
            if key in self.results.get("micro", {}):
                row(label, f"{self.results['micro'][key]:.1f} ns")

        widths = [max(len(r[i]) for r in rows if r[1] is not None) for i in range(4)]
        headers = ("Figure", "Measured", "Goal", "")
        widths = [max(w, len(h)) for w, h in zip(widths, headers)]
        line = "  ".join("-" * w for w in widths)
        print()
        print("  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip())
        print(line)
        for r in rows:
            if r[1] is None:
                print(r[0])
            else:
                print("  ".join(v.ljust(w) for v, w in zip(r, widths)).rstrip())
        print(line)

    def feeds_only(self):
        # The feeds need neither a display nor the line tap: watch talks to the simulator's own
        # pseudo-terminal.
        t0 = time.monotonic()
        try:
            self.realtime = realtime_prefix()
            self.feeds()
        finally:
            if self.args.keep:
                print("bench: scratch folder kept in " + self.tmp, file=sys.stderr)
        self.table()
        print(f"({(time.monotonic() - t0) / 60:.1f} min)")
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self):
        if self.args.feed_only:
            return self.feeds_only()
        t0 = time.monotonic()
        done = False
        try:
            self.realtime = realtime_prefix()
            self.start_display()
            tap_env = dict(self.env, BENCH_TAP_LOG="1") if self.args.keep else self.env
            with open(os.path.join(self.tmp, "tap.log"), "w") as log:
                self.tap = Tap(self.realtime, os.path.join(self.bin, "bench_line_tap"), log, tap_env)
            if not (self.args.startup_only or self.args.scan_only):
                self.micro()
                self.reply_times()
                self.rack()
                self.feeds()
            if self.args.startup_only:
                self.startup()
            elif self.args.scan_only:
                self.scan()
            elif self.args.instructions_only:
                self.instructions()
            elif self.args.syscalls_only:
                self.syscalls()
            elif not self.args.rack_only:
                self.startup()
                self.scan()
                self.cycling()
                self.syscalls()
                self.instructions()
            done = True
        finally:
            stop(self.sim)
            if self.tap:
                self.tap.close()
            stop(self.xvfb)
            if not done or self.args.keep:
                with open(os.path.join(self.tmp, "results.json"), "w") as f:
                    json.dump(self.results, f, indent=1)
                print("bench: scratch folder (logs, dumps) kept in " + self.tmp, file=sys.stderr)
        self.table()
        print(f"({(time.monotonic() - t0) / 60:.1f} min)")
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--long", type=int, metavar="SECONDS", default=0,
                        help="add an unbroken cycling run of this length for the memory figure (600: 10 min)")
    parser.add_argument("--rounds", type=int, default=5, help="cycling turns per program and baud rate")
    parser.add_argument("--seconds", type=float, default=12.0,
                        help="length of one cycling turn (default 12: 5 x 12 s = 60 s per program and baud rate)")
    parser.add_argument("--startup-rounds", type=int, default=9)
    parser.add_argument("--startup-only", action="store_true", help="only the start-up figures")
    parser.add_argument("--scan-only", action="store_true", help="only the whole scan of find")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder (logs, callgrind dumps)")
    parser.add_argument("--callgrind-cycles", type=int, default=20)
    parser.add_argument("--rack-seconds", type=float, default=20.0, help="how long the rack is polled")
    parser.add_argument("--tool-only", action="store_true",
                        help="measure qx39m06 alone: no mbpoll turns beside it (no ratios to it)")
    parser.add_argument("--feed-turns", type=int, default=5, help="turns of watch alone and fed, alternating")
    parser.add_argument("--feed-seconds", type=float, default=10.0, help="the length of one feeds turn")
    parser.add_argument("--feed-only", action="store_true",
                        help="only the feeds: watch alone and with MQTT and metrics")
    parser.add_argument("--rack-only", action="store_true", help="only the micro-benchmarks, the rack and the feeds")
    parser.add_argument("--syscalls-only", action="store_true", help="only the micro-benchmarks, the rack and the system calls")
    parser.add_argument("--instructions-only", action="store_true",
                        help="only the micro-benchmarks, the rack and the instructions")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    Bench(args).run()


if __name__ == "__main__":
    main()
