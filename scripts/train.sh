#!/usr/bin/env bash
# Trains the default model, or resumes its run: builds, makes the corpus when
# it is missing, then runs build/quietlark_train with the configuration of
# models/README.md. Extra arguments go to the trainer (the later of two equal
# options counts). Copy models/default.safetensors out of the run's checkpoint
# (data/runs/default/checkpoint/weights.safetensors) to ship what it reached.
#   QUIETLARK_DATA  corpus directory (default data/corpus)
#   QUIETLARK_RUN   run directory: checkpoint and log (default data/runs/default)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
corpus=${QUIETLARK_DATA:-data/corpus}
run=${QUIETLARK_RUN:-data/runs/default}
[ -f "$corpus/manifest.tsv" ] || scripts/make-corpus.sh "$corpus"
mkdir -p "$run"
# Products run on the compute pool; a second BLAS pool would only contend with it.
export OPENBLAS_NUM_THREADS=1
# A run starts from the last checkpoint the repository carries
# (models/training: its weights, when they are not the shipped model's, and
# its step), so a new machine goes on where the last one stopped. The
# optimiser's moments are not kept: the trainer starts them afresh and warms
# the learning rate up again, which costs a few dozen steps.
if [ ! -d "$run/checkpoint" ] && [ -f models/training/state.json ]; then
  mkdir -p "$run/checkpoint"
  weights=models/default.safetensors
  [ -f models/training/checkpoint.safetensors ] && weights=models/training/checkpoint.safetensors
  cp "$weights" "$run/checkpoint/weights.safetensors"
  cp models/training/state.json "$run/checkpoint/"
fi
# A run with no checkpoint starts from weights that pass the input through
# (phase included), which a network of random weights takes far too long to
# learn, with the magnitude carried at its own level (--level-path, which a
# resumed run needs too: it holds that path through training). The mixture is
# the real-voice one: real recordings for 60 % of the items (from step 6065),
# and half the items' voices speak on as read speech does, the talker's files
# strung together to fill the crop, so that noise under the voice weighs in
# training as it does in a reading. A quarter of the noisy items are babble of
# real talkers alone, as a room of people sounds (babble drawn from every voice
# is mostly synthetic ones, which the network tells from the target by their
# sound), and 60 % of the noise from files is of the recorded kinds rather
# than the generated colours and hum. Half the noises get another spectrum
# (tilted lows and highs, a bump or a dip) before they are mixed, so that a
# kind of noise is not learned by the one spectrum the corpus gives it. This
# line went on from step 6065 with 8 active blocks; from step 7185 with the
# noises' spectra at 3e-5, and from step 7667 at 1e-4 after a 50-step warm-up,
# down the tail of a cosine to 5e-6 at step 9000: at 3e-5 the noises of other
# generators barely moved. Higher rates pull the real-voice section down at
# first, as did growing to 12 blocks. The mean of step 6065 and the line's
# step 8130 (1e-4 down to 4.6e-5) holds step 6065's level on the section and
# most of the line's gain on noises of other generators: it is the shipped
# model. From step 9000 the line takes a second such cycle, 1e-4 after 50
# warm-up steps down to 5e-6 at step 10000 (the trainer counts the cosine
# from step 0, so --lr 3.9e-3 --steps 10000 put it there), for its
# checkpoints to be averaged with the shipped model; none of its means beat
# the shipped one. That line ended there.
# The line now in models/training starts again from the shipped model (step 0
# of its own count, fresh moments), its losses told to weigh what a listener
# hears: the SDR of every spoken 20-ms frame alike (--loss-under-voice), since
# the whole crop's SDR lets noise stay under quiet syllables, and a spectral
# loss at frames of 512 to 2048 samples (--loss-multi-resolution); 1e-4 after
# 50 warm-up steps down a cosine to 1e-5 at step 2500. Against the shipped
# model it halved the dropouts and kept the voice's level and low band, for
# 0.3 dB of SI-SDR and less noise taken in pauses; its log is
# models/training/log-listener-loss-line.jsonl.
# The line now in models/training starts from that line's step 2500 (step 0
# of its own count, fresh moments), on the corpus with the public-domain
# neural voice, with a term that holds the noise's reduction even over time
# (--loss-steady-residual: a reduction that swings from frame to frame, or
# that is smaller near the ends of the network's input than in its middle,
# makes what is left flutter and swing at the rate chunks meet; at 0.5 a
# spread of 1 dB costs what 1 dB of the spoken frames' SDR gains), and one
# that asks for the noise to be taken down where it rules, to 40 dB
# (--loss-noise-floor): the listener-loss line kept 12 to 17 dB less of a
# steady hum away in pauses than the shipped model; 5e-5 after 50 warm-up
# steps down a cosine to 1e-5 at step 2000. Against the shipped model it
# raised PESQ (2.14 against 2.06) and took the dropouts down, for 0.3 dB of
# SI-SDR, and kept 18 dB of a steady hum away in pauses against 32: not shipped.
# The next line was the deeper size: that line's step 2000 with 12 active
# blocks instead of 8, the four added ones copies of trained blocks with their
# norms at a quarter of the copied ones' (added with their norms at zero they
# start silent, and at 5e-5 they were still so after 600 steps: that line and
# one of 8 blocks scored alike), the noise-floor term at 0.3; 5e-5 after 50
# warm-up steps down a cosine to 1e-5 at step 2000. Against the shipped model
# it raised PESQ and DNSMOS and took a hum down 24 dB, for 0.3 dB of SI-SDR and
# more dropouts; an 8-block run beside it, stopped at step 800, scored close
# to it: not shipped. Its log is models/training/log-deeper-line.jsonl.
# The line now in models/training is the shipped model trained on by its own
# losses alone (the complex and SI-SDR terms), which the listener and steady
# terms trade SI-SDR against, on the corpus with the neural voice (step 0 of
# its own count, fresh moments); 1e-4 after 50 warm-up steps down a cosine to
# 1e-5 at step 2000. A run of the same grown to 12 blocks (their norms at a
# quarter, as above) went beside it and validated alike; at step 963 this one
# scored above the shipped model on every section of the quick comparison, the
# 12-block one at step 717 below it on the real voices. Its blocks are computed
# again in the backward pass rather than kept (--recompute-blocks): a step
# takes about 4.5 GB instead of 9.5, so that the line runs on a machine of 8 GB,
# or beside another.
exec build/quietlark_train --corpus "$corpus" --run "$run" --resume --pass-through-start --level-path \
  --c1 16 --cd 16 --cu 16 --d 32 --strided-kernel 3x3 --active-blocks 8 \
  --batch 4 --crop-seconds 1 --snr-min -5 --snr-max 20 --clean-share 0.2 --real-voice-share 0.6 \
  --continuous-share 0.5 --babble-share 0.25 --real-babble-share 1 --recorded-noise-share 0.6 \
  --noise-colour-share 0.5 --lr 1e-4 --final-lr 1e-5 --warmup 50 --steps 2000 \
  --loss-complex 0.3 --loss-si-sdr 0.5 \
  --recompute-blocks --checkpoint-minutes 10 --validate-every 200 --validation-items 16 "$@"
