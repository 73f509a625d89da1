#!/usr/bin/env bash
# The tables of the scale benchmark, from what scale_bench.sh collected.
#
#   scale_report.sh DATA MACHINE REPS FANOUT DELAY [RESULTS]
#
# DATA/results (or RESULTS): "SIZE TOOL ROUND RUNNER_PID PID SECONDS STATUS OK" per run;
# DATA/exits: exit_stats.py's records; DATA/SIZE.rtt.{idle,load}: round
# trips in ms, one a line. A run's own figures are the records whose thread
# group is the run's process and whose parent is the run's runner.
set -euo pipefail
data=$1 machine=$2 reps=$3 fanout=$4 delay=$5 results=${6:-$1/results}

dropped=$(awk '$1 == "#" && $2 == "dropped" { print $3 }' "$data/exits")
echo
note=""
[ -z "$delay" ] || note=" Each segment host's link delayed by $delay ms each way."
echo "Measured on: $machine; $reps rounds, medians.$note"
[ "${dropped:-0}" = 0 ] || echo "The kernel's exit records overran $dropped times: some runs lack their CPU figures."
echo
echo "| segment hosts | tool | fan-out | wall time (s) | fastest–slowest (s) | wall ÷ tuvo's | own CPU (ms) | own CPU ÷ tuvo's | own peak RSS (MB) |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
awk -v fanout="$fanout" '
  function median(list,   c, v, i, j, x) {
    c = split(substr(list, 2), v, " ")
    if (c == 0) return -1
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] + 0 < v[i] + 0) { x = v[i]; v[i] = v[j]; v[j] = x }
    lo = v[1]; hi = v[c]
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  FNR == NR {
    if ($1 == "#") next
    k = $1 " " $3; cpu[k] += $4; if ($7 > rss[k]) rss[k] = $7; next
  }
  {
    size = $1; tool = $2; k = $5 " " $4
    if (!(size in seen)) { sizes[++ns] = size; seen[size] = 1 }
    wall[size, tool] = wall[size, tool] " " $6
    if (k in cpu) { c[size, tool] = c[size, tool] " " cpu[k] / 1e6; m[size, tool] = m[size, tool] " " rss[k] / 1024 }
    else nostats[size, tool]++
    if (!$8) bad[size, tool]++
    have[size, tool] = 1
    if (tool ~ /^(pdsh|pssh|clush)-f[0-9]+$/ && !(tool in extra)) { extra[tool] = 1; extras = extras " " tool }
  }
  END {
    n = split("tuvo tuvo-baseline tuvo-f64 tuvo-first tuvo-again pdsh pssh clush pdsh-default pssh-default clush-default", order, " ")
    split("tuvo|tuvo, the baseline binary|tuvo, TUVO_FANOUT=64|tuvo, sharing: first run|tuvo, sharing: reusing it|pdsh -R ssh|parallel-ssh|clush|pdsh -R ssh (default fan-out)|parallel-ssh (default fan-out)|clush (default fan-out)", name, "|")
    split("all all 64 all all " fanout " " fanout " " fanout " 32 32 64", fan, " ")
    # Peers at a fan-out of their label (pdsh-f64), after the others.
    split("pdsh pssh clush", peer, " "); split("pdsh -R ssh|parallel-ssh|clush", peername, "|")
    ne = split(substr(extras, 2), more, " ")
    for (e = 1; e <= ne; e++) {
      order[++n] = more[e]; split(more[e], part, "-f"); fan[n] = part[2]
      for (q = 1; q <= 3; q++) if (part[1] == peer[q]) name[n] = peername[q]
    }
    for (s = 1; s <= ns; s++) {
      size = sizes[s]
      bw = median(wall[size, "tuvo"]); bc = median(c[size, "tuvo"])
      for (i = 1; i <= n; i++) {
        t = order[i]
        if (!have[size, t]) continue
        w = median(wall[size, t]); wlo = lo; whi = hi
        cm = median(c[size, t]); mm = median(m[size, t])
        note = bad[size, t] ? sprintf(" (%d failed runs)", bad[size, t]) : ""
        if (nostats[size, t]) note = note sprintf(" (%d runs without CPU figures)", nostats[size, t])
        printf "| %s | %s%s | %s | %.2f | %.2f–%.2f | %.2f | %s | %s | %s |\n", size, name[i], note, fan[i], w, wlo, whi,
          (bw > 0 ? w / bw : 0), (cm >= 0 ? sprintf("%.0f", cm) : "–"), (cm >= 0 && bc > 0 ? sprintf("%.1f", cm / bc) : "–"),
          (mm >= 0 ? sprintf("%.1f", mm) : "–")
      }
    }
  }' "$data/exits" "$results"

shopt -s nullglob
for f in "$data"/*.mem0; do
  size=$(basename "$f" .mem0)
  [ -s "$data/$size.mem" ] || continue
  echo
  echo "Memory in use on the machine, $size segment hosts: $(cat "$f") MB before the cluster came up, $(sort -n "$data/$size.mem" | head -n 1)–$(sort -n "$data/$size.mem" | tail -n 1) MB during the runs."
done
memories=("$data"/*.memory)
if [ ${#memories[@]} -gt 0 ]; then
  echo
  echo "The whole process tree of each run (the tool and every process it started), sampled every 0.1 s; medians of the peaks:"
  echo
  echo "| segment hosts | run | resident, summed (MB) | private, summed (MB) | processes | ssh clients |"
  echo "|---:|---|---:|---:|---:|---:|"
  for f in "${memories[@]}"; do
    size=$(basename "$f" .memory)
    awk -v size="$size" '
      function median(list,   c, v, i, j, x) {
        c = split(substr(list, 2), v, " ")
        for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] + 0 < v[i] + 0) { x = v[i]; v[i] = v[j]; v[j] = x }
        return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
      }
      NF == 6 {
        if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
        r[$1] = r[$1] " " $3 / 1024; p[$1] = p[$1] " " $4 / 1024; k[$1] = k[$1] " " $5; s[$1] = s[$1] " " $6
      }
      END {
        split("tuvo|tuvo, TUVO_FANOUT=64|tuvo, sharing: first run (with the masters)|tuvo, sharing: reusing the masters|pdsh -R ssh|parallel-ssh|clush", label, "|")
        split("tuvo tuvo-f64 tuvo-first tuvo-again pdsh pssh clush", known, " ")
        for (i = 1; i <= 7; i++) title[known[i]] = label[i]
        for (i = 1; i <= n; i++) {
          t = order[i]
          printf "| %s | %s | %.0f | %.0f | %d | %d |\n", size, (t in title ? title[t] : t), median(r[t]), median(p[t]), median(k[t]), median(s[t])
        }
      }' "$f"
  done
fi
rtts=("$data"/*.rtt.idle)
[ ${#rtts[@]} -gt 0 ] || exit 0
echo
echo "Round trip from the coordinator to the segment hosts (one TCP connect each, ms):"
echo
echo "| segment hosts | when | samples | median | 90th percentile | largest |"
echo "|---:|---|---:|---:|---:|---:|"
for f in "${rtts[@]}"; do
  size=$(basename "$f" .rtt.idle)
  for when in idle load; do
    sort -g "$data/$size.rtt.$when" | awk -v size="$size" -v when="$when" '
      { v[NR] = $1 }
      END {
        label = when == "idle" ? "idle" : "during the warm-up runs"
        p90 = int(NR * 0.9); if (p90 < 1) p90 = 1
        printf "| %s | %s | %d | %.1f | %.1f | %.1f |\n", size, label, NR, v[int((NR + 1) / 2)], v[p90], v[NR]
      }'
  done
done
