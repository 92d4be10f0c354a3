"""Every measure but the word error rate for one item, its input and each system's output.

Runs in the scoring pool's workers: one thread each (score.py sets the
thread variables before numpy loads), the DNSMOS session made once per worker.
"""
import collections
import math
import time

import dnsmos
import listener
import measures
import workdir

# scores.csv's measure names, in the order the tables give them.
MEASURES = ("si_sdr_db", "si_sdr_improvement_db", "pesq_wb", "stoi", "estoi",
            "dnsmos_sig", "dnsmos_bak", "dnsmos_ovrl",
            "level_change_db", "dropout_share", "low_band_gain_db", "high_band_gain_db", "top_band_gain_db",
            "chunk_swing_db", "chunk_swing_depth_db")
LOW_BAND_HZ, HIGH_BAND_HZ, TOP_BAND_HZ = 300, 4000, 8000

_dnsmos = None


def start_worker():
    global _dnsmos
    _dnsmos = dnsmos.Dnsmos(threads=1)


class _Clock:
    """Seconds spent per measure, summed over the items a worker scores."""

    def __init__(self):
        self.seconds = collections.Counter()

    def run(self, name, function, *arguments):
        start = time.perf_counter()
        result = function(*arguments)
        self.seconds[name] += time.perf_counter() - start
        return result


def _scores(output, clean, item, input_si_sdr, clock):
    values = {"si_sdr_db": clock.run("si_sdr", measures.si_sdr, output, clean)}
    values["si_sdr_improvement_db"] = math.nan if item.is_clean else values["si_sdr_db"] - input_si_sdr
    values["pesq_wb"] = clock.run("pesq", measures.pesq_wb, output, clean)
    values["stoi"] = clock.run("stoi", measures.stoi, output, clean)
    values["estoi"] = clock.run("estoi", measures.estoi, output, clean)
    opinion = clock.run("dnsmos", _dnsmos, output)
    values.update({f"dnsmos_{key}": value for key, value in opinion.items()})
    values["level_change_db"] = clock.run("listener", listener.level_change_db, output, clean)
    values["dropout_share"] = clock.run("listener", listener.dropout_share, output, clean)
    values["low_band_gain_db"] = clock.run("listener", listener.band_gain_db, output, clean, 0, LOW_BAND_HZ)
    values["high_band_gain_db"] = clock.run("listener", listener.band_gain_db, output, clean, HIGH_BAND_HZ)
    # The share above 8 kHz means something only for a voice recorded full band.
    values["top_band_gain_db"] = (clock.run("listener", listener.band_gain_db, output, clean, TOP_BAND_HZ)
                                  if item.full_band else math.nan)
    swing = clock.run("chunk_swing", listener.chunk_swing, output, clean)
    values["chunk_swing_db"], values["chunk_swing_depth_db"] = swing.ratio_db, swing.depth_db
    return values


def score_item(work_dir, item, systems):
    """([(item, system, measure, value)], {measure group: seconds})."""
    if _dnsmos is None:
        start_worker()
    clock = _Clock()
    clean, outputs = workdir.read_item_audio(work_dir, item, systems)
    input_si_sdr = measures.si_sdr(outputs[workdir.UNPROCESSED], clean)
    rows = []
    for system, output in outputs.items():
        values = _scores(output, clean, item, input_si_sdr, clock)
        rows.extend((item.name, system, measure, values[measure]) for measure in MEASURES)
    return rows, dict(clock.seconds)
