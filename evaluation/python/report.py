"""scores.csv and headline.md from the scored rows.

scores.csv holds one row per item, system and measure (a NaN, a measure that
has no meaning for that item, is an empty value); headline.md the means: the
headline table on the real-voices section, then per section and condition.
"""
import collections
import csv
import math

import numpy as np

import workdir

def _db(value):
    text = f"{value:+.1f}"
    return "+0.0" if text == "-0.0" else text


def _percent(value):
    return f"{100 * value:.1f}"


def _fixed(digits):
    return lambda value: f"{value:.{digits}f}"


# measure: (column heading, how a mean is written)
COLUMNS = {
    "si_sdr_db": ("SI-SDR (dB)", _fixed(1)),
    "si_sdr_improvement_db": ("SI-SDR improvement (dB)", _db),
    "pesq_wb": ("PESQ WB", _fixed(2)),
    "stoi": ("STOI", _fixed(3)),
    "estoi": ("ESTOI", _fixed(3)),
    "dnsmos_sig": ("DNSMOS SIG", _fixed(2)),
    "dnsmos_bak": ("DNSMOS BAK", _fixed(2)),
    "dnsmos_ovrl": ("DNSMOS OVRL", _fixed(2)),
    "wer": ("WER (%)", _percent),
    "level_change_db": ("Level change (dB)", _db),
    "dropout_share": ("Dropouts (%)", _percent),
    "low_band_gain_db": ("Gain < 300 Hz (dB)", _db),
    "high_band_gain_db": ("Gain > 4 kHz (dB)", _db),
    "top_band_gain_db": ("Gain > 8 kHz (dB)", _db),
    "chunk_swing_db": ("Chunk-rate swing (dB)", _db),
    "chunk_swing_depth_db": ("Swing depth (dB)", _fixed(2)),
}
HEADLINE = ("si_sdr_improvement_db", "pesq_wb", "estoi", "dnsmos_ovrl", "wer")
HEADLINE_SECTION = "real-voices"
NO_VALUE = "—"

LEGEND = """\
Means over the items of each row's set; a measure without meaning for an item (the SI-SDR
improvement of a clean input, the gain above 8 kHz of a voice not recorded full band, the
chunk-rate swing of an item under 2.8 s) leaves it out. SI-SDR improvement: over the noisy
input's. PESQ WB: P.862.2 at 16 kHz (1.04 to 4.64). STOI, ESTOI: 0 to 1. DNSMOS P.835: 1 to 5.
WER: the recogniser's word errors on the output against the item's transcript, or its transcript
of the clean voice. Against the clean voice, on its speech frames (20 ms frames within 30 dB of
its loudest): level change; dropouts, the share of those frames more than 10 dB too quiet; the
gain below 300 Hz, above 4 kHz and above 8 kHz. Chunk-rate swing: the residual noise's 20 ms
level envelope, its power at the engine's chunk rate (1.0667 Hz) over the median at the rates
next to it within 0.6 to 1.6 Hz (on 3 s items, 0.73 and 1.40 Hz only: read it over many items);
swing depth, that component's peak-to-peak level. Real-time factor: processing over audio time.
"""


def _csv_number(value):
    return "" if value is None or math.isnan(value) else f"{value:.6g}"


def write_scores(path, items, rows):
    by_name = {item.name: item for item in items}
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(("item", "condition", "input_snr_db", "system", "measure", "value"))
        for name, system, measure, value in rows:
            item = by_name[name]
            writer.writerow((name, item.condition, _csv_number(item.input_snr_db), system, measure, _csv_number(value)))


class Means:
    """Means of the scores over sets of items, per system and measure."""

    def __init__(self, rows):
        self._values = collections.defaultdict(dict)  # (system, measure) -> {item: value}
        for name, system, measure, value in rows:
            self._values[(system, measure)][name] = value

    def mean(self, system, measure, item_names):
        values = self._values.get((system, measure), {})
        found = [values[name] for name in item_names if name in values and not math.isnan(values[name])]
        return float(np.mean(found)) if found else math.nan

    def has(self, measure):
        return any(key[1] == measure for key in self._values)


def _cell(measure, value):
    return NO_VALUE if math.isnan(value) else COLUMNS[measure][1](value)


def _table(header, body):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in body]
    return "\n".join(lines) + "\n"


def _condition_title(condition):
    try:
        float(condition)
        return f"{condition} dB SNR"
    except ValueError:
        return condition


def _headline(items, systems, means, recogniser):
    chosen = [item for item in items if item.section == HEADLINE_SECTION] or items
    where = "the real-voices section" if chosen[0].section == HEADLINE_SECTION else "all items (no real-voices section)"
    noisy = sum(not item.is_clean for item in chosen)
    names = [item.name for item in chosen]
    rtf = {system.name: system.real_time_factor for system in systems}
    body = []
    for system in [workdir.UNPROCESSED] + [s.name for s in systems]:
        cells = [_cell(measure, means.mean(system, measure, names)) for measure in HEADLINE]
        factor = rtf.get(system, math.nan)
        body.append([system] + cells + [NO_VALUE if math.isnan(factor) else f"{factor:.3f}"])
    header = ["System"] + [COLUMNS[m][0] for m in HEADLINE] + ["Real-time factor"]
    seconds = sorted({item.seconds for item in chosen if not math.isnan(item.seconds)})
    length = f", {seconds[0]:g} s each" if len(seconds) == 1 else ""
    words = f"WER by {recogniser}." if recogniser else "WER not measured (--no-recogniser)."
    return (f"## Headline: {where}\n\n{len(chosen)} items ({noisy} noisy){length}. {words}\n\n"
            + _table(header, body))


def _by_condition(items, systems, means):
    measures = [m for m in COLUMNS if means.has(m)]
    parts = ["## By condition\n\n" + LEGEND]
    for section in list(workdir.SECTIONS) + sorted({i.section for i in items} - set(workdir.SECTIONS)):
        in_section = [item for item in items if item.section == section]
        if not in_section:
            continue
        parts.append(f"### {section} ({len(in_section)} items)\n")
        for condition in dict.fromkeys(item.condition for item in in_section):
            names = [item.name for item in in_section if item.condition == condition]
            body = [[system] + [_cell(m, means.mean(system, m, names)) for m in measures]
                    for system in [workdir.UNPROCESSED] + [s.name for s in systems]]
            parts.append(f"#### {_condition_title(condition)} ({len(names)} items)\n\n"
                         + _table(["System"] + [COLUMNS[m][0] for m in measures], body))
    return "\n".join(parts)


def write_headline(path, items, systems, rows, recogniser):
    means = Means(rows)
    text = "# The field's measures\n\n" + _headline(items, systems, means, recogniser) + "\n" + _by_condition(items, systems, means)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
