#!/usr/bin/env python3
"""Writes the README's speed tables from a benchmark run, so that they say what the code does.

Each table below names the benchmarks it reads (a filter for velk_bench) and what each column shows.
The script runs velk_bench once per table with repetitions, takes every counter's median and its
lowest and highest value over the repetitions, and writes the table in Markdown into the README
between its markers:

    <!-- speed-table crowd -->
    (everything here is replaced)
    <!-- /speed-table -->

with a line saying when, on how many cores and under what load (the load average before and after
the table's run) it was measured. Text outside the markers is left as it is; a table whose markers
the README lacks is an error.

Usage (from anywhere; builds nothing, so build velk_bench first, RelWithDebInfo):
    scripts/speed_tables.py                      every table, 5 repetitions, README.md rewritten
    scripts/speed_tables.py crowd crowd-threads  those tables only
    scripts/speed_tables.py --print              the tables on standard output, README untouched
    scripts/speed_tables.py --from-json run.json the tables from a saved run (velk_bench
                                                 --benchmark_out=run.json), nothing run
Options: --bench PATH (default build/bench/velk_bench), --readme PATH (default README.md),
--repetitions N, --min-time SECONDS (each repetition's, default 0.2), --realtime (velk_bench at
real-time priority, `chrt -f 10`, as root: its threads run ahead of the machine's other work, which
a benchmark of work spread over threads needs on a busy machine; the table's line says so).
"""

import argparse
import datetime
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent


# --- cells -------------------------------------------------------------------------------------------

def spread(values, digits):
    """The median, and the lowest and highest value when they differ at the digits shown."""
    median = f"{statistics.median(values):.{digits}f}"
    low, high = f"{min(values):.{digits}f}", f"{max(values):.{digits}f}"
    return median if low == high else f"{median} ({low}–{high})"


def ns(counter):
    """A time counter in ns: three significant digits or whole ns."""
    def cell(runs):
        values = counter_values(runs, counter)
        top = max(values)
        return spread(values, 0 if top >= 100 else 1 if top >= 10 else 2)
    return cell


def ratio(counter, digits=2):
    return lambda runs: spread(counter_values(runs, counter), digits)


def arg(index):
    """The benchmark's index-th argument (the N of Crowd/N), thousands set apart by a space."""
    return lambda runs: f"{int(args_of(runs[0]['run_name'])[index]):,}".replace(",", " ")


def text(value):
    return lambda runs: value


def counter_values(runs, counter):
    missing = [r["run_name"] for r in runs if counter not in r]
    if missing:
        raise SystemExit(f"speed_tables: {missing[0]} has no counter '{counter}'")
    return [float(r[counter]) for r in runs]


def args_of(run_name):
    """The numbers after the benchmark's name: 'ModelCrowdThreads/N:1000/T:8/real_time' -> [1000, 8]."""
    return [part.split(":")[-1] for part in run_name.split("/")[1:] if part.split(":")[-1].isdigit()]


# --- tables ------------------------------------------------------------------------------------------

class Table:
    """`columns`: (heading, cell) pairs; `rows`: benchmark run names in order, or None for every run
    the filter selects, in the order of their arguments; `cpus`: the CPUs velk_bench may run on
    (taskset), or None for all."""

    def __init__(self, filter, columns, rows=None, cpus=None):
        self.filter, self.columns, self.rows, self.cpus = filter, columns, rows, cpus


def summary_row(run, what, reference, velk_ns, reference_ns, goal):
    return run, [text(what), text(reference), ns(velk_ns), ns(reference_ns), ratio("ratio"), text(goal)]


SUMMARY_ROWS = [
    summary_row("RenderableBatch/ratio", "`RenderableBatch` begin / 100 items / end, per item",
                "the same GL calls issued directly", "velk_ns", "raw_ns", "≤ 1.5x"),
    summary_row("MeshDraw/ratio", "`MeshDraw` (bind, draw a part, unbind)", "the 5 raw GL calls",
                "velk_ns", "raw_ns", "≤ 2x"),
    summary_row("CameraUpdate/ratio", "`CameraUpdate` (perspective)", "glm `lookAt` + `perspective` + product",
                "velk_ns", "glm_ns", "≤ 1.5x"),
    summary_row("SpriteDraw/ratio", "`SpriteDraw`", "a plain loop writing the same 20 floats",
                "velk_ns", "reference_ns", "≤ 1.2x"),
    summary_row("RenderableBatchLevel/ratio", "`RenderableBatchLevel`: 500 meshes of 5 layouts, each layout "
                "object its own, per item", "the same GL calls issued directly", "velk_ns", "raw_ns", "—"),
    summary_row("InstanceWalk/1000", "`InstanceWalk` (1 000 runner instances: transforms and draw items, "
                "a node made and destroyed in another tree each frame)", "the same frame without that node",
                "velk_ns", "quiet_ns", "≤ 1.1x"),
]

CROWD_THREADS = "^ModelCrowdThreads/N:(1000|10000)/T:(1|2|8)/"
CROWD_THREADS_COLUMNS = [
    ("members", arg(0)), ("threads asked", arg(1)), ("threads taken", ratio("threads", 0)),
    ("over the threads ns", ns("threads_ns")), ("one thread ns", ns("one_thread_ns")),
    ("speedup", ratio("speedup"))]

CONVERTED_MODELS = ["2CylinderEngine (5.2 MB)", "ThomasFechten (9.6 MB, 104 877 keyframes)",
                    "BCN_Epileptic (0.7 MB, skinned)"]
CONVERTED_GOALS = ["≤ 2x assimp, ≤ 1.1x raw parse", "≤ 6x assimp, ≤ 1.1x raw parse", ""]

TABLES = {
    # The headline ratios: velk's time beside its reference's, per operation.
    "summary": Table(
        filter="^(" + "|".join(re.escape(run) for run, _ in SUMMARY_ROWS) + ")$",
        columns=[("benchmark", None), ("reference", None), ("velk ns", None), ("reference ns", None),
                 ("ratio", None), ("goal", None)],
        rows=SUMMARY_ROWS),
    "loader": Table(
        filter="^BM_ModelLoader_vsRawParse$",
        columns=[("file", text("`data/` model, 6.7 MB")), ("reference", text("a raw simdjson parse")),
                 ("throughput ratio (velk ÷ reference, higher is better)", ratio("throughputRatio")),
                 ("peak heap ÷ file size: velk", ratio("peakAllocX", 1)),
                 ("reference", ratio("rawPeakAllocX", 1)), ("goal", text("no slowdown"))]),
    "converted": Table(
        filter="^BM_ConvertedModelLoad/",
        columns=[("model", lambda runs: CONVERTED_MODELS[int(args_of(runs[0]["run_name"])[0])]),
                 ("velk ms", ratio("velk_ms")), ("assimp `.glb` ms", ratio("assimp_ms")),
                 ("÷ assimp", ratio("velk_per_assimp")), ("÷ raw parse", ratio("velk_per_rawDom")),
                 ("÷ raw parse, 1 thread", ratio("velk1_per_rawDom")),
                 ("÷ raw parse, 2 threads", ratio("velk2_per_rawDom")),
                 ("On-Demand ÷ raw parse", ratio("onDemand_per_rawDom")), ("binary ms", ratio("binary_ms")),
                 ("goal", lambda runs: CONVERTED_GOALS[int(args_of(runs[0]["run_name"])[0])])]),
    "crowd": Table(
        filter="^Crowd/",
        columns=[("runners", arg(0)),
                 ("game loop: velk ns", ns("turn_velk_ns")), ("reference ns", ns("turn_ref_ns")),
                 ("ratio", ratio("turn_ratio")),
                 ("phases apart: velk ns", ns("velk_ns")), ("reference ns", ns("ref_ns")),
                 ("ratio", ratio("ratio"))]),
    "crowd-update": Table(
        filter="^CrowdUpdate/",
        columns=[("key times", lambda runs: runs[0]["run_name"].split("/")[1].replace("_", " ")),
                 ("members", arg(0)), ("velk ns", ns("velk_ns")), ("reference ns", ns("ref_ns")),
                 ("ratio", ratio("ratio"))]),
    "crowd-flat-data": Table(
        filter="^CrowdFlatData/",
        columns=[("runners", arg(0)), ("phases apart", ratio("flat_batch_ratio")),
                 ("game loop", ratio("flat_batch_turn_ratio"))]),
    "model-crowd": Table(
        filter="^ModelCrowd/",
        columns=[("runners", arg(0)),
                 ("phases apart: crowd ns", ns("crowd_ns")), ("reference ns", ns("ref_ns")),
                 ("ratio", ratio("crowd_ratio")),
                 ("game loop: crowd ns", ns("crowd_turn_ns")), ("reference ns", ns("turn_ref_ns")),
                 ("ratio", ratio("crowd_turn_ratio")),
                 ("update ns", ns("crowd_anim_ns")), ("hand over ns", ns("crowd_renderables_ns")),
                 ("draw ns", ns("crowd_batch_ns"))]),
    "crowd-threads": Table(filter=CROWD_THREADS, columns=CROWD_THREADS_COLUMNS),
    "crowd-threads-2-cores": Table(filter=CROWD_THREADS, columns=CROWD_THREADS_COLUMNS, cpus=[0, 1]),
}


def render(table, runs_by_name):
    """The table in Markdown from the repetitions of each run."""
    names = [run for run, _ in table.rows] if table.rows else \
        sorted(runs_by_name, key=lambda name: [int(a) for a in args_of(name)])
    for name in names:
        if name not in runs_by_name:
            raise SystemExit(f"speed_tables: the run has no benchmark '{name}' (filter {table.filter})")
    lines = ["| " + " | ".join(heading for heading, _ in table.columns) + " |",
             "|" + "---|" * len(table.columns)]
    for name in names:
        cells = dict(table.rows)[name] if table.rows else [cell for _, cell in table.columns]
        lines.append("| " + " | ".join(cell(runs_by_name[name]) for cell in cells) + " |")
    return "\n".join(lines)


# --- running -----------------------------------------------------------------------------------------

def load_average():
    return " / ".join(f"{x:.1f}" for x in os.getloadavg())


def run_benchmarks(bench, table, repetitions, min_time, realtime):
    """velk_bench's runs for the table as its JSON report; the load averages before and after."""
    before = load_average()
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = ["taskset", "-c", ",".join(map(str, table.cpus))] if table.cpus else []
        command += ["chrt", "-f", "10"] if realtime else []
        command += [str(bench), f"--benchmark_filter={table.filter}", f"--benchmark_repetitions={repetitions}",
                   f"--benchmark_min_time={min_time}", f"--benchmark_out={out.name}",
                   "--benchmark_out_format=json"]
        finished = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if finished.returncode != 0:
            raise SystemExit(f"speed_tables: {' '.join(command)} failed:\n{finished.stderr}")
        report = json.load(open(out.name))
    return report, before, load_average()


def runs_by_name(report, filter):
    """Every repetition of each run the filter selects (errors stop the script: a benchmark that
    finds its work differs from its reference's says so by an error)."""
    runs = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") != "iteration" or not re.search(filter, entry["run_name"]):
            continue
        if entry.get("error_occurred"):
            raise SystemExit(f"speed_tables: {entry['run_name']}: {entry.get('error_message')}")
        runs.setdefault(entry["run_name"], []).append(entry)
    return runs


def measured_line(report, repetitions, before, after, realtime, cpus):
    # A live run: now; a saved one: when its benchmark library started.
    started = datetime.datetime.fromisoformat(report["context"]["date"]) if not before else None
    when = (started or datetime.datetime.now()).astimezone(datetime.timezone.utc)
    when = when.strftime("%Y-%m-%d %H:%M UTC")
    cores = report["context"].get("num_cpus", "?")
    usable = len(cpus) if cpus else len(os.sched_getaffinity(0)) if before else cores
    if isinstance(cores, int) and usable < cores:
        cores = f"{usable} of {cores}"  # run under taskset
    if before:
        load = f"load average (1, 5, 15 min) {before} before the run and {after} after"
    else:  # a saved run: the load its benchmark library saw at the start
        load = "load average (1, 5, 15 min) " + " / ".join(f"{x:.1f}" for x in report["context"]["load_avg"])
    priority = " at real-time priority (`chrt -f 10`: ahead of the machine's other work)" if realtime else ""
    return (f"<sub>Made by `scripts/speed_tables.py` from `velk_bench`{priority}, {when}, {cores} cores, "
            f"{load}; {repetitions} repetition{'s' if repetitions != 1 else ''}, median (lowest–highest).</sub>")


def write_readme(readme, tables):
    """Replaces the text between each table's markers."""
    content = readme.read_text()
    for name, block in tables.items():
        pattern = re.compile(r"(<!-- speed-table " + re.escape(name) + r" -->\n).*?(<!-- /speed-table -->)",
                             re.DOTALL)
        if not pattern.search(content):
            raise SystemExit(f"speed_tables: {readme} has no markers '<!-- speed-table {name} -->' ... "
                             "'<!-- /speed-table -->'")
        content = pattern.sub(lambda m: m.group(1) + block + "\n" + m.group(2), content, count=1)
    readme.write_text(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tables", nargs="*", metavar="TABLE", help=f"of: {', '.join(TABLES)} (default all)")
    parser.add_argument("--bench", default=ROOT / "build/bench/velk_bench", type=pathlib.Path)
    parser.add_argument("--readme", default=ROOT / "README.md", type=pathlib.Path)
    parser.add_argument("--repetitions", default=5, type=int)
    parser.add_argument("--min-time", default=0.2, type=float)
    parser.add_argument("--print", action="store_true", help="print the tables, leave the README")
    parser.add_argument("--from-json", type=pathlib.Path, help="a saved velk_bench JSON report")
    parser.add_argument("--realtime", action="store_true", help="velk_bench under chrt -f 10 (root)")
    options = parser.parse_args()
    unknown = [t for t in options.tables if t not in TABLES]
    if unknown:
        parser.error(f"unknown table {unknown[0]} (tables: {', '.join(TABLES)})")
    if not options.from_json and not options.bench.exists():
        parser.error(f"{options.bench} not found: cmake --build build --target velk_bench")

    made = {}
    for name in options.tables or TABLES:
        table = TABLES[name]
        if options.from_json:
            report, before, after = json.load(open(options.from_json)), None, None
        else:
            print(f"speed_tables: {name} ({table.filter}) ...", file=sys.stderr, flush=True)
            report, before, after = run_benchmarks(options.bench, table, options.repetitions,
                                                   options.min_time, options.realtime)
        runs = runs_by_name(report, table.filter)
        if not runs:
            raise SystemExit(f"speed_tables: no benchmark matches {table.filter}")
        repetitions = max(len(r) for r in runs.values())
        realtime = options.realtime and not options.from_json
        line = measured_line(report, repetitions, before, after, realtime, table.cpus)
        made[name] = line + "\n\n" + render(table, runs)
    if options.print:
        print("\n\n".join(f"{name}:\n{block}" for name, block in made.items()))
    else:
        write_readme(options.readme, made)
        print(f"speed_tables: wrote {', '.join(made)} into {options.readme}", file=sys.stderr)


if __name__ == "__main__":
    main()
