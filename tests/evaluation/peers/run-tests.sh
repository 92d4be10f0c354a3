#!/bin/sh
# Runs the peers' tests with the evaluation's interpreter PYTHON; exits 77
# (ctest's skip) when scripts/setup-evaluation.sh has not made it.
python=$1
if [ ! -x "$python" ]; then
  echo "skipped: no evaluation environment at $python (scripts/setup-evaluation.sh makes it)"
  exit 77
fi
exec "$python" -m unittest discover -s "$(dirname "$0")" -v
