#!/usr/bin/env python3
"""scripts/speed_tables.py writes each table between its README markers from a saved benchmark run:
medians and ranges over the repetitions, rows in the order of the benchmarks' arguments, everything
outside the markers (and other tables' blocks) left alone; a missing marker, a missing counter and a
benchmark that stopped with an error each stop it with a message naming them."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts" / "speed_tables.py"

README = """# Title

Text before.

<!-- speed-table crowd-threads -->
| old | table |
<!-- /speed-table -->

Text between, with a | pipe.

<!-- speed-table crowd -->
kept as it was
<!-- /speed-table -->

Text after.
"""


def repetitions(name, counters_by_repetition, error=None):
    runs = []
    for index, counters in enumerate(counters_by_repetition):
        run = {"name": name, "run_name": name, "run_type": "iteration", "repetition_index": index}
        run.update(counters)
        if error:
            run.update({"error_occurred": True, "error_message": error})
        runs.append(run)
    # Aggregates are in the report too; the tables read the repetitions only.
    runs.append({"name": name + "_median", "run_name": name, "run_type": "aggregate", "speedup": 99.0})
    return runs


def threads_run(members, threads, speedups, error=None):
    name = f"ModelCrowdThreads/N:{members}/T:{threads}/real_time"
    return repetitions(name, [{"threads_ns": 100.0 / s, "one_thread_ns": 100.0, "speedup": s,
                               "threads": float(threads)} for s in speedups], error)


def report(benchmarks):
    return {"context": {"date": "2026-01-02T03:04:05+00:00", "num_cpus": 8, "load_avg": [1.5, 2.5, 3.5]},
            "benchmarks": benchmarks}


class SpeedTables(unittest.TestCase):
    def run_script(self, benchmarks, readme=README, tables=("crowd-threads",)):
        with tempfile.TemporaryDirectory() as folder:
            saved = pathlib.Path(folder) / "run.json"
            saved.write_text(json.dumps(report(benchmarks)))
            path = pathlib.Path(folder) / "README.md"
            path.write_text(readme)
            done = subprocess.run([sys.executable, str(SCRIPT), *tables, "--from-json", str(saved),
                                   "--readme", str(path)], capture_output=True, text=True)
            return done, path.read_text()

    def test_writes_the_table_between_its_markers_only(self):
        # Out of order, as a filter may list them; three repetitions each.
        runs = threads_run(10000, 8, [4.0, 5.0, 4.5]) + threads_run(1000, 2, [1.5, 1.9, 1.7]) + \
            threads_run(1000, 1, [1.0, 1.0, 1.0])
        done, written = self.run_script(runs)
        self.assertEqual(done.returncode, 0, done.stderr)
        block = written.split("<!-- speed-table crowd-threads -->\n")[1].split("<!-- /speed-table -->")[0]
        lines = block.splitlines()
        self.assertIn("2026-01-02 03:04 UTC, 8 cores, load average (1, 5, 15 min) 1.5 / 2.5 / 3.5; "
                      "3 repetitions", lines[0])
        self.assertEqual(lines[2].split(" | ")[0], "| members")
        self.assertEqual(lines[4:], [
            "| 1 000 | 1 | 1 | 100 | 100 | 1.00 |",
            "| 1 000 | 2 | 2 | 58.8 (52.6–66.7) | 100 | 1.70 (1.50–1.90) |",
            "| 10 000 | 8 | 8 | 22.2 (20.0–25.0) | 100 | 4.50 (4.00–5.00) |"])
        self.assertEqual(written.split("<!-- speed-table crowd-threads -->")[0], README.split(
            "<!-- speed-table crowd-threads -->")[0])
        self.assertEqual(written.split("<!-- /speed-table -->", 1)[1], README.split("<!-- /speed-table -->", 1)[1])

    def test_stops_naming_what_is_missing_or_failed(self):
        cases = [
            ("a table without markers", README.replace("crowd-threads -->", "other -->"),
             threads_run(1000, 1, [1.0]), "has no markers '<!-- speed-table crowd-threads -->'"),
            ("a counter gone", README, repetitions("ModelCrowdThreads/N:1000/T:1/real_time", [{"speedup": 1.0}]),
             "ModelCrowdThreads/N:1000/T:1/real_time has no counter 'threads'"),
            ("a benchmark stopped", README, threads_run(1000, 8, [1.0], error="the crowd posed other bones"),
             "ModelCrowdThreads/N:1000/T:8/real_time: the crowd posed other bones"),
            ("nothing selected", README, threads_run(500, 1, [1.0]), "no benchmark matches"),
        ]
        for what, readme, runs, message in cases:
            with self.subTest(what):
                done, written = self.run_script(runs, readme)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertEqual(written, readme)  # untouched


if __name__ == "__main__":
    unittest.main()
