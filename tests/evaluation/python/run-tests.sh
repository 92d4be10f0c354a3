#!/usr/bin/env bash
# Runs the evaluation scorer's tests with the evaluation's Python environment,
# or says plainly that they were skipped when it has not been made (exit 77,
# ctest's skip code): scripts/setup-evaluation.sh makes it.
#   tests/evaluation/python/run-tests.sh [PYTHON]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=${1:-$here/../../../build/evaluation-venv/bin/python}
if [ ! -x "$python" ]; then
  echo "The evaluation's Python measures were skipped: $python is absent (scripts/setup-evaluation.sh makes it)."
  exit 77
fi
exec "$python" -m unittest discover -s "$here" -v
