#!/usr/bin/env bash
# Runs bench/run.sh several times with the same settings and prints its report once, every figure the median of the
# rounds, each ratio row followed by its value in every round. On a virtual machine's disk the same run can take
# half as long again from one round to the next (the file system's state after the round before), for the peer as
# much as for the application: a median of a few rounds, each ratio taken within its own round, is the figure to
# quote.
#
#   bench/rounds.sh                                   # 5 rounds of every case
#   BENCH_ROUNDS=3 BENCH_CASES="small tls" bench/rounds.sh
#
# Every setting of bench/run.sh applies; the rounds' own reports are kept in the folder printed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-5}
kept=$(mktemp -d "${TMPDIR:-/tmp}/rillvane-rounds-XXXXXX")

for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  bash "$top/bench/run.sh" >"$kept/round-$round.txt" 2>"$kept/round-$round.err" || {
    echo "round $round failed:" >&2
    tail -n 20 "$kept/round-$round.err" >&2
    exit 1
  }
done

python3 - "$kept" "$rounds" <<'EOF'
import re
import statistics
import sys

folder, rounds = sys.argv[1], int(sys.argv[2])
reports = [open(f"{folder}/round-{i}.txt").read().splitlines() for i in range(1, rounds + 1)]
number = re.compile(r"(?<![\w.])\d+(?:\.\d+)?(?!\w)")


def keyed(report):
    # Each line by its text with the numbers left out, and which such line it is: rounds may differ in a line or two
    # (the threads seen), never in the order of the rest.
    seen = {}
    lines = {}
    for line in report:
        shape = number.sub("#", line)
        seen[shape] = seen.get(shape, 0) + 1
        lines[(shape, seen[shape])] = line
    return lines


others = [keyed(report) for report in reports]
seen = {}
for line in reports[0]:
    shape = number.sub("#", line)
    seen[shape] = seen.get(shape, 0) + 1
    found = [lines.get((shape, seen[shape])) for lines in others]
    if any(other is None for other in found) or not number.search(line) or line.startswith(("Writing", "rehash")):
        print(line)
        continue
    values = [[float(text) for text in number.findall(other)] for other in found]
    medians = iter(statistics.median(column) for column in zip(*values))

    def median(match):
        text = match.group(0)
        decimals = len(text.split(".")[1]) if "." in text else 0
        return f"{next(medians):.{decimals}f}"

    print(number.sub(median, line))
    label = line.split()[0]
    if re.fullmatch(r"[a-z]+/[a-z0-9+]+", label):
        print("      rounds: " + "; ".join(" ".join(number.findall(other)) for other in found))
EOF
echo "each round's report: $kept"
