"""Scores the evaluation tool's work directory with the field's measures.

    build/evaluation-venv/bin/python evaluation/python/score.py --work-dir W
        [--recogniser openai/whisper-base | --no-recogniser] [--jobs N]

W is what `build/quietlark_evaluate --work-dir W` leaves (items.csv,
systems.csv, the items and every system's outputs). Writes in W:
  scores.csv          item,condition,input_snr_db,system,measure,value: one row per
                      item, system (the input as `unprocessed`) and measure
  headline.md         per system: SI-SDR improvement, PESQ, ESTOI, DNSMOS OVRL,
                      WER, real-time factor on the real-voices section; then
                      every measure per section and condition
  si-sdr-by-snr.png   SI-SDR improvement against input SNR, a line per system
  spectrograms.png    one item before and after each system

The per-item measures run in a pool of --jobs processes of one thread each;
the recogniser (torch and transformers, from scripts/setup-evaluation.sh
--recogniser; the HF_HUB_* variables reach its download) runs afterwards in
a pool of --recogniser-jobs such processes, each with the model loaded once.
Progress goes to stderr.
"""
import os

# One thread per worker: the pool, not the libraries, uses the cores. Set
# before numpy loads; the workers inherit it, the recogniser sets its own.
for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import argparse  # noqa: E402
import collections  # noqa: E402
import concurrent.futures  # noqa: E402
import multiprocessing  # noqa: E402
import pathlib  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import item_scores  # noqa: E402
import pictures  # noqa: E402
import recogniser  # noqa: E402
import report  # noqa: E402
import workdir  # noqa: E402

PROGRESS_SECONDS = 10.0


def say(text):
    print(f"score.py: {text}", file=sys.stderr, flush=True)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 2)[2])
    parser.add_argument("--work-dir", required=True, type=pathlib.Path, help="the evaluation tool's --work-dir")
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--recogniser", default="openai/whisper-base", metavar="MODEL",
                        help="the Whisper model for the word error rate (default %(default)s)")
    choice.add_argument("--no-recogniser", action="store_true", help="leave the word error rate out")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="worker processes (default: the cores)")
    parser.add_argument("--recogniser-sections", default="real-voices", metavar="LIST",
                        help="the sections whose items the recogniser hears, comma-separated, or 'all' "
                             "(default %(default)s, the headline: it costs a second or more a signal)")
    parser.add_argument("--recogniser-jobs", type=int, default=None,
                        help="recogniser processes, each holding the model (default: --jobs, at most 8)")
    arguments = parser.parse_args(argv)
    if arguments.recogniser_jobs is None:
        arguments.recogniser_jobs = min(arguments.jobs, 8)
    if arguments.jobs < 1 or arguments.recogniser_jobs < 1:
        parser.error("--jobs and --recogniser-jobs must be at least 1")
    return arguments


class Progress:
    def __init__(self, what, total):
        self.what, self.total, self.start, self.last = what, total, time.monotonic(), -PROGRESS_SECONDS

    def __call__(self, done, total=None):
        now = time.monotonic()
        if done == self.total or now - self.last >= PROGRESS_SECONDS:
            self.last = now
            say(f"{self.what}: {done}/{self.total} items, {now - self.start:.0f} s")


def pooled(what, items, jobs, start_worker, start_arguments, task, task_arguments):
    """task(*task_arguments, item) for every item in a pool of fresh processes; results in item order."""
    progress = Progress(what, len(items))
    results = {}
    context = multiprocessing.get_context("spawn")  # workers start clean, whatever this process loaded
    with concurrent.futures.ProcessPoolExecutor(jobs, mp_context=context, initializer=start_worker,
                                                initargs=start_arguments) as pool:
        futures = {pool.submit(task, *task_arguments[:1], item, *task_arguments[1:]): item.name for item in items}
        try:
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
                progress(len(results))
        except BaseException:
            pool.shutdown(wait=True, cancel_futures=True)  # one item's failure ends the run now
            raise
    return [results[item.name] for item in items]


def measure_items(work_dir, items, systems, jobs):
    """Every item's rows in item order, and the seconds spent per measure over all workers."""
    results = pooled("measures", items, jobs, item_scores.start_worker, (), item_scores.score_item, (work_dir, systems))
    seconds = collections.Counter()
    for _, spent in results:
        seconds.update(spent)
    return [row for rows, _ in results for row in rows], seconds


def run(arguments):
    work_dir = arguments.work_dir
    items, systems = workdir.read_items(work_dir), workdir.read_systems(work_dir)
    if not items:
        raise workdir.WorkDirError(f"{work_dir / 'items.csv'} lists no items")
    model = None if arguments.no_recogniser else arguments.recogniser
    missing = recogniser.missing_packages() if model else []
    if missing:
        raise RuntimeError(f"the recogniser needs {' and '.join(missing)}: run scripts/setup-evaluation.sh "
                           "--recogniser, or pass --no-recogniser")
    say(f"{len(items)} items, {len(systems) + 1} systems with the input, {arguments.jobs} workers")
    start = time.monotonic()
    rows, seconds = measure_items(work_dir, items, systems, arguments.jobs)
    elapsed = time.monotonic() - start
    say(f"measures took {elapsed:.1f} s, {100 * elapsed / len(items):.1f} s per 100 items; worker seconds per "
        "100 items: " + ", ".join(f"{name} {100 * s / len(items):.1f}" for name, s in sorted(seconds.items())))
    if model:
        start = time.monotonic()
        sections = set(arguments.recogniser_sections.split(","))
        heard_items = [item for item in items if "all" in sections or item.section in sections]
        heard = pooled("recogniser", heard_items, arguments.recogniser_jobs, recogniser.start_worker, (model,),
                       recogniser.worker_item_rows, (work_dir, systems))
        rows += [row for item_rows in heard for row in item_rows]
        elapsed = time.monotonic() - start
        say(f"recogniser took {elapsed:.1f} s, {100 * elapsed / max(1, len(heard_items)):.1f} s per 100 items")
    report.write_scores(work_dir / "scores.csv", items, rows)
    report.write_headline(work_dir / "headline.md", items, systems, rows, model)
    pictures.plot_si_sdr_by_snr(work_dir / "si-sdr-by-snr.png", items, systems, report.Means(rows))
    pictures.plot_spectrograms(work_dir / "spectrograms.png", work_dir, items, systems)
    say(f"wrote {work_dir / 'scores.csv'}, headline.md, si-sdr-by-snr.png and spectrograms.png")


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        run(arguments)
    except (workdir.WorkDirError, RuntimeError, OSError) as error:
        say(f"error: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
