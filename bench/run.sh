#!/usr/bin/env bash
# Runs the benchmarks that exist against their peers and draws bench/chart.svg from their output:
# the reader beside expat and pugixml (reader_bench, throughput, all cores; core_bench, held to
# one core with taskset, in time and in instructions per byte), the writer beside pugixml
# (writer_bench, WriteRatio) and the tool beside xmltodict and fast-xml-parser (tool_bench.sh);
# namespace mapping beside reading as written (namespaces_bench, all cores and one); and files
# read by path (file_bench, one core and all cores). Each run's raw output is kept in
# build/bench-results/ (reader.md, core.md, writer.csv, tool.md, namespaces.md, files.md), and
# the charted figures with their ratios in summary.md.
#
#   bench/run.sh                  # build with the bench preset, run everything, draw the chart
#   QUICK=1 bench/run.sh          # small documents, one round, into build/bench-results-quick/:
#                                 # checks the runner, not the code
#   DRAW_ONLY=1 bench/run.sh      # redraw the chart from the results already in build/bench-results
#
# The long runs take several minutes on a busy machine; run them once and keep the results.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${QUICK:-} == 1 ]]; then
  results=${RESULTS:-$root/build/bench-results-quick}
  chart=${CHART:-$results/chart.svg}
else
  results=${RESULTS:-$root/build/bench-results}
  chart=${CHART:-$root/bench/chart.svg}
fi
jobs=$(($(nproc) / 3 > 0 ? $(nproc) / 3 : 1))
bin=$root/build/bench/bench
mkdir -p "$results"

if [[ ${QUICK:-} == 1 ]]; then
  reader_args=(--only throughput --megabytes 2 --rounds 1)
  core_args=(--megabytes 2 --count-megabytes 1 --rounds 1)
  file_args=(--megabytes 2 --rounds 1)
  namespaces_args=(--megabytes 2 --rounds 1)
  writer_args=(--benchmark_min_time=0.05)
  export SIZE_MB=${SIZE_MB:-5} ROUNDS=${ROUNDS:-1}
else
  reader_args=(--only throughput)
  core_args=(--rounds 7)
  file_args=(--rounds 7)
  namespaces_args=(--rounds 7)
  writer_args=(--benchmark_min_time=1 --benchmark_repetitions=3
    --benchmark_report_aggregates_only=true)
fi

run_benchmarks() {
  echo "run.sh: building the bench preset" >&2
  cmake --preset bench -S "$root" > "$results/configure.log"
  cmake --build "$root/build/bench" -j "$jobs" > "$results/build.log" 2>&1 || {
    cat "$results/build.log" >&2
    exit 1
  }
  if [[ -x $bin/reader_bench ]]; then
    echo "run.sh: reader_bench ${reader_args[*]}" >&2
    "$bin/reader_bench" "${reader_args[@]}" > "$results/reader.md"
  fi
  if [[ -x $bin/core_bench ]] && command -v taskset > /dev/null; then
    echo "run.sh: taskset -c 0 core_bench ${core_args[*]}" >&2
    taskset -c 0 "$bin/core_bench" "${core_args[@]}" > "$results/core.md"
  fi
  if [[ -x $bin/file_bench ]]; then
    echo "run.sh: file_bench ${file_args[*]}, one core (CPU time) and all cores" >&2
    {
      if command -v taskset > /dev/null; then
        taskset -c 0 "$bin/file_bench" "${file_args[@]}" --clock cpu
        echo
      fi
      "$bin/file_bench" "${file_args[@]}"
    } > "$results/files.md"
  fi
  if [[ -x $bin/writer_bench ]]; then
    echo "run.sh: writer_bench (WriteRatio)" >&2
    "$bin/writer_bench" --benchmark_filter='^WriteRatio/' --benchmark_format=csv \
      "${writer_args[@]}" > "$results/writer.csv" 2> "$results/writer.log"
  fi
  if [[ -x $bin/namespaces_bench ]]; then
    echo "run.sh: namespaces_bench ${namespaces_args[*]}, all cores and one" >&2
    {
      "$bin/namespaces_bench" "${namespaces_args[@]}"
      if command -v taskset > /dev/null; then
        taskset -c 0 "$bin/namespaces_bench" "${namespaces_args[@]}"
      fi
    } > "$results/namespaces.md"
  fi
  if [[ -x $root/bench/tool_bench.sh ]]; then
    echo "run.sh: tool_bench.sh" >&2
    ORVANE_TOOL=$root/build/bench/tools/orvane/orvane "$root/bench/tool_bench.sh" \
      > "$results/tool.md"
  fi
}

# Prints, tab-separated, the named columns of the first Markdown table in file $1 whose header
# holds all of them, one line per row.
table_columns() {
  local file=$1
  shift
  awk -F'|' -v wanted="$(IFS=$'\t'; echo "$*")" '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    BEGIN { count = split(wanted, names, "\t") }
    /^\|/ && !found {
      for (i = 1; i <= count; i++) column[i] = 0
      for (c = 2; c < NF; c++) for (i = 1; i <= count; i++)
        if (trim($c) == names[i] && !column[i]) column[i] = c
      ok = 1
      for (i = 1; i <= count; i++) if (!column[i]) ok = 0
      if (ok) { found = 1; getline; next }
    }
    found && /^\|/ {
      line = ""
      for (i = 1; i <= count; i++) line = line (i > 1 ? "\t" : "") trim($(column[i]))
      print line
      next
    }
    found { exit }
  ' "$file"
}

# writer.csv (Google Benchmark's CSV): shape, orvane MB/s, pugixml MB/s of each WriteRatio row
# (the medians, when there are repetitions).
writer_rows() {
  awk -F, '
    NR == 1 || !header {
      if ($1 == "name") {
        for (c = 1; c <= NF; c++) { key = $c; gsub(/"/, "", key); column[key] = c }
        header = 1
      }
      next
    }
    {
      name = $1; gsub(/"/, "", name)
      if (name ~ /_(mean|stddev|cv)$/) next
      sub(/^WriteRatio\//, "", name); sub(/_median$/, "", name)
      print name "\t" $(column["orvane_MBps"]) "\t" $(column["pugixml_MBps"])
    }
  ' "$1"
}

draw_chart() {
  local panels=() data=$results/chart
  mkdir -p "$data"
  if [[ -s $results/reader.md ]]; then
    table_columns "$results/reader.md" document "reader MB/s" "expat MB/s" "pugixml MB/s" \
      > "$data/reader.tsv"
    [[ -s $data/reader.tsv ]] && panels+=(reader)
  fi
  if [[ -s $results/core.md ]]; then
    table_columns "$results/core.md" document "reader MB/s" "expat MB/s" "pugixml MB/s" \
      > "$data/core.tsv"
    [[ -s $data/core.tsv ]] && panels+=(core)
  fi
  if [[ -s $results/writer.csv ]]; then
    writer_rows "$results/writer.csv" > "$data/writer.tsv"
    [[ -s $data/writer.tsv ]] && panels+=(writer)
  fi
  if [[ -s $results/tool.md ]]; then
    table_columns "$results/tool.md" converter "XML -> JSON (s)" "JSON -> XML (s)" \
      > "$data/tool.tsv"
    [[ -s $data/tool.tsv ]] && panels+=(tool)
  fi
  if ((${#panels[@]} == 0)); then
    echo "run.sh: no results to draw in $results" >&2
    exit 1
  fi

  local script=$data/chart.gp
  {
    echo "set terminal svg size 1000,$((330 * ${#panels[@]})) dynamic font 'sans,12'"
    echo "set output '$chart'"
    echo "set datafile separator tab"
    echo "set style data histograms"
    echo "set style histogram clustered gap 1"
    echo "set style fill solid 0.85 border -1"
    echo "set boxwidth 0.9"
    echo "set grid ytics"
    echo "set key outside top center horizontal"
    echo "set yrange [0:*]"
    echo "set xtics nomirror rotate by -20"
    echo "set multiplot layout ${#panels[@]},1"
    for panel in "${panels[@]}"; do
      case $panel in
        reader)
          echo "set title 'Reading XML into a tree: throughput (MB/s, higher is better)'"
          echo "set ylabel 'MB/s'"
          echo "plot '$data/reader.tsv' using 2:xtic(1) title 'orvane reader' lc rgb '#1f77b4', \
'' using 3 title 'expat, empty callbacks (floor)' lc rgb '#bbbbbb', \
'' using 4 title 'pugixml DOM' lc rgb '#ff7f0e'"
          ;;
        core)
          echo "set title 'Reading XML into a tree on one core (taskset -c 0): throughput (MB/s)'"
          echo "set ylabel 'MB/s'"
          echo "plot '$data/core.tsv' using 2:xtic(1) title 'orvane reader' lc rgb '#1f77b4', \
'' using 3 title 'expat, empty callbacks (floor)' lc rgb '#bbbbbb', \
'' using 4 title 'pugixml DOM' lc rgb '#ff7f0e'"
          ;;
        writer)
          echo "set title 'Writing a tree as XML: throughput (MB/s, higher is better)'"
          echo "set ylabel 'MB/s'"
          echo "plot '$data/writer.tsv' using 2:xtic(1) title 'orvane XMLString' lc rgb '#1f77b4', \
'' using 3 title 'pugixml save' lc rgb '#ff7f0e'"
          ;;
        tool)
          echo "set title 'The tool on a records document: wall time (s, lower is better)'"
          echo "set ylabel 'seconds'"
          echo "plot '$data/tool.tsv' using 2:xtic(1) title 'XML -> JSON' lc rgb '#2ca02c', \
'' using 3 title 'JSON -> XML' lc rgb '#9467bd'"
          ;;
      esac
    done
    echo "unset multiplot"
  } > "$script"
  gnuplot "$script"
  echo "run.sh: drew $chart (${panels[*]})" >&2
  summarize > "$results/summary.md"
}

# The figures the chart shows, as Markdown tables, with the ratios against the peers.
summarize() {
  if [[ -s $results/chart/reader.tsv ]]; then
    echo "| document | reader MB/s | expat MB/s | pugixml MB/s | reader/expat | reader/pugixml |"
    echo "|---|---:|---:|---:|---:|---:|"
    awk -F'\t' '{ printf "| %s | %s | %s | %s | %.2f | %.2f |\n", $1, $2, $3, $4, $2 / $3, $2 / $4 }' \
      "$results/chart/reader.tsv"
    echo
  fi
  if [[ -s $results/chart/core.tsv ]]; then
    echo "One core (taskset -c 0):"
    echo
    echo "| document | reader MB/s | expat MB/s | pugixml MB/s | reader/expat | reader/pugixml |"
    echo "|---|---:|---:|---:|---:|---:|"
    awk -F'\t' '{ printf "| %s | %s | %s | %s | %.2f | %.2f |\n", $1, $2, $3, $4, $2 / $3, $2 / $4 }' \
      "$results/chart/core.tsv"
    echo
  fi
  if [[ -s $results/chart/writer.tsv ]]; then
    echo "| shape | orvane MB/s | pugixml MB/s | orvane/pugixml |"
    echo "|---|---:|---:|---:|"
    awk -F'\t' '{ printf "| %s | %.0f | %.0f | %.2f |\n", $1, $2, $3, $2 / $3 }' \
      "$results/chart/writer.tsv"
    echo
  fi
  if [[ -s $results/chart/tool.tsv ]]; then
    echo "| converter | XML -> JSON (s) | over orvane | JSON -> XML (s) | over orvane |"
    echo "|---|---:|---:|---:|---:|"
    awk -F'\t' '
      $1 == "orvane" { json = $2; xml = $3 }
      { rows[NR] = $0 }
      END {
        for (i = 1; i <= NR; i++) {
          split(rows[i], f, "\t")
          printf "| %s | %s | %s | %s | %s |\n", f[1], f[2], json ? sprintf("%.1fx", f[2] / json) : "",
                 f[3], xml ? sprintf("%.1fx", f[3] / xml) : ""
        }
      }' "$results/chart/tool.tsv"
  fi
}

[[ ${DRAW_ONLY:-} == 1 ]] || run_benchmarks
draw_chart
