#!/usr/bin/env bash
# Runs tools/checks/layers.sh on a small tree: includes down the order pass; an
# include up the order, across siblings, into the other program or into the tests
# is reported with its file and line, and the check fails.
#   tests/checks/layers_test.sh REPO_DIR
set -euo pipefail
check="${1:?repository}/tools/checks/layers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() { mkdir -p "$(dirname "$tree/$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }
put platform/clock.h '#pragma once'
put xfer/port/port.h '#pragma once' '#include "platform/clock.h"'
put xfer/engine/transfer.h '#pragma once' '#include "xfer/port/port.h"'
put xfer/zmodem/zmodem.h '#pragma once' '#include "xfer/engine/transfer.h"'
put xfer/xymodem/xymodem.h '#pragma once' '#include "xfer/engine/transfer.h"'
put xfer/entry/entry_points.cpp '#include "xfer/zmodem/zmodem.h"' '#include "xfer/xymodem/xymodem.h"'
put xfer/frontend/run.cpp '#include "xfer/entry/entry_points.h"' '#include "platform/clock.h"' \
  '#include "local.h"'
put term/app/main.cpp '#include "term/screen/screen.h"' '#include "platform/clock.h"'

out=$(bash "$check" "$tree") || { echo "a tree in order failed: $out"; exit 1; }

put xfer/port/port.cpp '#include "xfer/port/port.h"' '  #include "xfer/engine/transfer.h"'
put xfer/zmodem/frame.cpp '#include "xfer/xymodem/xymodem.h"'
put xfer/engine/services.cpp '#include "xfer/frontend/run.h"'
put term/app/line.cpp '#include "xfer/port/port.h"'
put xfer/engine/probe.cpp '#include "tests/xfer/test_support.h"'
if out=$(bash "$check" "$tree"); then
  echo "includes against the order passed"
  exit 1
fi
expected='term/app/line.cpp:1: "xfer/port/port.h" (term may not include xfer/port)
xfer/engine/probe.cpp:1: "tests/xfer/test_support.h" (xfer/engine may not include a file outside the layers)
xfer/engine/services.cpp:1: "xfer/frontend/run.h" (xfer/engine may not include xfer/frontend)
xfer/port/port.cpp:2: "xfer/engine/transfer.h" (xfer/port may not include xfer/engine)
xfer/zmodem/frame.cpp:1: "xfer/xymodem/xymodem.h" (xfer/zmodem may not include xfer/xymodem)'
if [ "$out" != "$expected" ]; then
  printf 'reported:\n%s\nexpected:\n%s\n' "$out" "$expected"
  exit 1
fi
echo "layer check passes an ordered tree and reports every include against the order"
