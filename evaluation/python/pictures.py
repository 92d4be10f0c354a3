"""The report's two pictures: SI-SDR improvement by input SNR, and one item's spectrograms."""
import math

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
import numpy as np  # noqa: E402
from scipy import signal  # noqa: E402

import workdir  # noqa: E402

HEADLINE_SECTION = "real-voices"
SPECTROGRAM_SNR_DB = 5.0  # the item shown: the nearest to this input SNR
SPECTROGRAM_RANGE_DB = 80.0


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def _snr_items(items):
    """Noisy items whose condition is the SNR alone (not reverberant), on the headline's section if it has any."""
    plain = [item for item in items if not item.is_clean and _is_number(item.condition)]
    return [item for item in plain if item.section == HEADLINE_SECTION] or plain


def plot_si_sdr_by_snr(path, items, systems, means):
    chosen = _snr_items(items)
    snrs = sorted({item.input_snr_db for item in chosen})
    figure, axes = plt.subplots(figsize=(7, 4.5))
    for system in [workdir.UNPROCESSED] + [s.name for s in systems]:
        curve = [means.mean(system, "si_sdr_improvement_db", [i.name for i in chosen if i.input_snr_db == snr])
                 for snr in snrs]
        axes.plot(snrs, curve, marker="o", label=system)
    section = chosen[0].section if chosen and all(i.section == chosen[0].section for i in chosen) else "all sections"
    axes.set(xlabel="Input SNR (dB)", ylabel="SI-SDR improvement (dB)", title=f"SI-SDR improvement, {section}")
    axes.grid(alpha=0.3)
    axes.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=120)
    plt.close(figure)


def spectrogram_item(items):
    chosen = _snr_items(items) or items
    return min(chosen, key=lambda item: (abs(item.input_snr_db - SPECTROGRAM_SNR_DB) if not item.is_clean else math.inf,
                                         not item.full_band))


def plot_spectrograms(path, work_dir, items, systems):
    item = spectrogram_item(items)
    clean, outputs = workdir.read_item_audio(work_dir, item, systems)
    panels = [("clean voice", clean)] + [(name if name != workdir.UNPROCESSED else "unprocessed input", audio)
                                         for name, audio in outputs.items()]
    figure, axes = plt.subplots(len(panels), 1, figsize=(8, 1.8 * len(panels)), sharex=True, squeeze=False)
    top = None
    for axis, (title, audio) in zip(axes[:, 0], panels):
        frequencies, times, power = signal.spectrogram(audio, workdir.RATE, window="hann", nperseg=1024, noverlap=768)
        level = 10 * np.log10(power + 1e-20)
        top = level.max() if top is None else top  # one colour scale, the clean voice's
        image = axis.pcolormesh(times, frequencies / 1000, level, vmin=top - SPECTROGRAM_RANGE_DB, vmax=top,
                                shading="auto", cmap="magma")
        axis.set_ylabel("kHz")
        axis.set_title(title, fontsize="small", loc="left")
    axes[-1, 0].set_xlabel("Time (s)")
    snr = "clean" if item.is_clean else f"{item.input_snr_db:g} dB SNR"
    figure.suptitle(f"{item.name}: {item.section}, {item.condition} ({snr})", fontsize="small")
    figure.colorbar(image, ax=axes[:, 0].tolist(), label="dB")
    figure.savefig(path, dpi=100)
    plt.close(figure)
