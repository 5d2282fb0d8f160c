#!/usr/bin/env bash
# Compares what two builds of sqz4 and unsqz4 write, byte for byte.
#
#   scripts/compare-outputs.sh OLD_BIN_DIR NEW_BIN_DIR [--skip REGEX] [--jobs N] [--keep]
#
# OLD_BIN_DIR and NEW_BIN_DIR each hold sqz4 and unsqz4 (the bin/ folder of a build). Both builds
# run the same command lines, each run in an empty scratch directory of its own:
#   1. sqz4 on samples/*.tga and every file of ../shared/samples/tga with every output option
#      crossed with no quality option, every preset and the numbers 1, 2, 30 and 255; and on
#      every file of ../shared/samples/{bmp,gif,pcx,tiff}, and pictures of 2400 x 1400 in the
#      layouts those readers take (made with ImageMagick's convert, when it is there: BMP of 24
#      and 8 bits and RLE8, PCX of 24 and 8 bits, GIF plain and interlaced, TIFF uncompressed,
#      LZW, PackBits and planar), with every output option crossed with no quality option, /QS
#      and /30;
#   2. unsqz4 with no option and with every output option, on every file that OLD's sqz4 wrote
#      in step 1 (so both decode the same input) and on every file of ../shared/samples/jpeg;
#   3. a few command lines of both programs for the argument checks and the wildcard walk.
# For each command line it compares standard output, standard error, the exit status, the names
# of the files left in the scratch directory and their bytes, then prints the number of command
# lines and files compared and each difference. Exit status: 0 when the builds agree, 1 when
# anything differs, 2 on a usage or set-up error.
#
#   --skip REGEX  leaves out the command lines that match REGEX (bash =~, extended syntax); for
#                 unsqz4 the line includes the sqz4 command line that made its input
#   --jobs N      command lines run at once (default 8)
#   --keep        keeps the work directory (inputs made by OLD, runs that differ) and prints it
#
# TMP is unset for the programs, so that their temporary files land in the scratch directory.
# The SQZ4_* memory settings pass through to both builds unchanged: run it again with, say,
# SQZ4_EMS_KB=0 SQZ4_XMS_KB=0 SQZ4_FREE_KB=64 to compare another memory set-up.
# shellcheck disable=SC2317 # the workers call the functions below through xargs
set -euo pipefail

usage() {
  echo "usage: $(sed -n '4s/^# *//p' "$0")" >&2
  exit 2
}

skip_regex=
jobs=8
keep=0
positional=()
while [ $# -gt 0 ]; do
  case $1 in
  --skip)
    [ $# -ge 2 ] || usage
    skip_regex=$2
    shift 2
    ;;
  --jobs)
    if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then usage; fi
    jobs=$2
    shift 2
    ;;
  --keep)
    keep=1
    shift
    ;;
  -*) usage ;;
  *)
    positional+=("$1")
    shift
    ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage

bin_dir() {
  local dir
  dir=$(cd "$1" 2>/dev/null && pwd) || {
    echo "compare-outputs: no directory $1" >&2
    exit 2
  }
  for prog in sqz4 unsqz4; do
    [ -x "$dir/$prog" ] || {
      echo "compare-outputs: no $prog in $dir" >&2
      exit 2
    }
  done
  echo "$dir"
}
OLD_DIR=$(bin_dir "${positional[0]}")
NEW_DIR=$(bin_dir "${positional[1]}")

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shared=$root/../shared/samples
for dir in "$root/samples" "$shared/tga" "$shared/jpeg"; do
  [ -d "$dir" ] || {
    echo "compare-outputs: no sample folder $dir" >&2
    exit 2
  }
done
shared=$(cd "$shared" && pwd)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/compare-outputs.XXXXXX")
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "work directory kept: $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
mkdir -p "$WORK/runs" "$WORK/inputs" "$WORK/made" "$WORK/results"
unset TMP
RUN_TIMEOUT=120
SEP=$'\x1f'
export OLD_DIR NEW_DIR WORK RUN_TIMEOUT SEP

# ---- one command line, run by both builds (called by the parallel workers) ----

# run_side BIN_DIR SIDE PROG ARGS...: runs PROG in the scratch directory SIDE of the current job.
run_side() {
  local bin=$1 side=$2 prog=$3
  shift 3
  (cd "$job_dir/$side" && exec timeout -k 5 "$RUN_TIMEOUT" "$bin/$prog" "$@") \
    >"$job_dir/$side.out" 2>"$job_dir/$side.err" </dev/null
}

# report WHAT: one difference of the current job.
report() {
  printf 'D%s%s%s%s%s%s\n' "$SEP" "$id" "$SEP" "$display" "$SEP" "$1" >>"$results"
  differs=1
}

# stream_differs NAME EXT: compares one output stream of both runs; shows the first changed lines.
stream_differs() {
  local line
  [ -s "$job_dir/old.$2" ] || [ -s "$job_dir/new.$2" ] || return 0
  cmp -s "$job_dir/old.$2" "$job_dir/new.$2" && return 0
  report "$1 differs:"
  while IFS= read -r line; do
    report "    $line"
  done < <(diff "$job_dir/old.$2" "$job_dir/new.$2" | head -n 6)
}

# file_differs NAME: compares one file that both runs left behind.
file_differs() {
  local old=$job_dir/old/$1 new=$job_dir/new/$1 where
  if [ -f "$old" ] && [ -f "$new" ]; then
    where=$(cmp "$old" "$new" 2>&1) && return 0
    case $where in
    *differ:*) where=${where#*differ: byte } where="first difference at byte ${where%%,*}" ;;
    *EOF*) where="the shorter is the start of the longer" ;;
    esac
    report "file $1 differs ($where; OLD $(wc -c <"$old") bytes, NEW $(wc -c <"$new") bytes)"
  elif ! diff -rq "$old" "$new" >/dev/null 2>&1; then
    report "entry $1 differs (not a regular file in both)"
  fi
}

# compare_job JOB: JOB holds id, file to keep, input label, program and arguments, split by SEP.
compare_job() {
  local -a fields args
  IFS=$SEP read -r -a fields <<<"$1"
  local id=${fields[0]} keep_name=${fields[1]} label=${fields[2]} prog=${fields[3]}
  args=("${fields[@]:4}")
  local job_dir=$WORK/runs/$id results=$WORK/results/$BASHPID display differs=0 rc_old rc_new
  display="$prog ${args[*]}"
  [ "$label" = - ] || display+="   [input: $label]"
  mkdir -p "$job_dir/old" "$job_dir/new"
  rc_old=0
  run_side "$OLD_DIR" old "$prog" "${args[@]}" || rc_old=$?
  rc_new=0
  run_side "$NEW_DIR" new "$prog" "${args[@]}" || rc_new=$?

  [ "$rc_old" = "$rc_new" ] || report "exit status: OLD $rc_old, NEW $rc_new"
  stream_differs "standard output" out
  stream_differs "standard error" err

  local -a old_names new_names
  local name files=0
  old_names=("$job_dir"/old/*)
  new_names=("$job_dir"/new/*)
  old_names=("${old_names[@]##*/}")
  new_names=("${new_names[@]##*/}")
  local -A in_new=()
  for name in "${new_names[@]}"; do in_new[$name]=1; done
  for name in "${old_names[@]}"; do
    if [ -n "${in_new[$name]-}" ]; then
      unset "in_new[$name]"
      files=$((files + 1))
      file_differs "$name"
    else
      report "file $name left by OLD only"
    fi
  done
  for name in "${!in_new[@]}"; do
    report "file $name left by NEW only"
  done

  if [ "$keep_name" != - ] && [ -f "$job_dir/old/$keep_name" ]; then
    local input=$WORK/inputs/$id.${keep_name##*.}
    mv "$job_dir/old/$keep_name" "$input"
    printf '%s%s%s%s%s\n' "$id" "$SEP" "$input" "$SEP" "$display" >>"$WORK/made/$BASHPID"
  fi
  [ "$differs" = 1 ] || rm -rf "$job_dir"
  printf 'R%s%s%s%s\n' "$SEP" "$id" "$SEP" "$files" >>"$results"
}
export -f run_side report stream_differs file_differs compare_job

# ---- job lists ----

job_count=0
skipped=0
# add_job LIST KEEP LABEL PROG ARGS...: appends one command line to LIST unless --skip matches it.
add_job() {
  local list=$1 keep_name=$2 label=$3 prog=$4 display
  shift 4
  display="$prog $*"
  [ "$label" = - ] || display+="   [input: $label]"
  if [ -n "$skip_regex" ] && [[ $display =~ $skip_regex ]]; then
    skipped=$((skipped + 1))
    return
  fi
  job_count=$((job_count + 1))
  local job
  printf -v job "%06d" "$job_count"
  for field in "$keep_name" "$label" "$prog" "$@"; do job+=$SEP$field; done
  printf '%s\0' "$job" >>"$list"
}

# run_jobs LIST: runs every command line of LIST in parallel.
run_jobs() {
  [ -s "$1" ] || return 0
  # shellcheck disable=SC2016 # expanded by the worker's shell
  xargs -0 -n 16 -P "$jobs" bash -c 'shopt -s nullglob dotglob
    for job; do compare_job "$job"; done' _ <"$1" || {
    echo "compare-outputs: a worker failed" >&2
    exit 2
  }
}

shopt -s nullglob dotglob
tga_sources=("$root"/samples/*.tga)
mapfile -t -O ${#tga_sources[@]} tga_sources < <(find "$shared/tga" -type f | LC_ALL=C sort)
mapfile -t jpeg_sources < <(find "$shared/jpeg" -type f | LC_ALL=C sort)

declare -A compress_ext=([Z]=cmp [ZP]=cmp [JFIF]=jpg [Z1JFIF]=jpg [Z2JFIF]=jpg
  [JTIF]=tif [Z1JTIF]=tif [Z2JTIF]=tif)
compress_outputs=(/Z /ZP /JFIF /JTIF /Z1JFIF /Z1JTIF /Z2JFIF /Z2JTIF)
qualities=("" /PQ1 /PQ2 /QFS /QMS /QS /SQS /SQT /MCQ /MC /1 /2 /30 /255)
declare -A decompress_ext=([TGA8]=tga [TGA16]=tga [TGA24]=tga [TGA32]=tga [BMP8]=bmp
  [BMP24]=bmp [PM8]=bmp [PM24]=bmp [TIF8]=tif [TIF24]=tif [PCX]=pcx [GIF]=gif)
decompress_outputs=(/TGA8 /TGA16 /TGA24 /TGA32 /BMP8 /BMP24 /PM8 /PM24 /TIF8 /TIF24 /PCX /GIF)

started=$SECONDS
list1=$WORK/compress.jobs
for source in "${tga_sources[@]}"; do
  for output in "${compress_outputs[@]}"; do
    target=out.${compress_ext[${output#/}]}
    for quality in "${qualities[@]}"; do
      add_job "$list1" "$target" - sqz4 "$source" "$target" "$output" ${quality:+"$quality"}
    done
  done
done
# The other source formats: the samples, and pictures large enough for several bands and threads.
mapfile -t other_sources < <(find "$shared/bmp" "$shared/gif" "$shared/pcx" "$shared/tiff" \
  -type f 2>/dev/null | LC_ALL=C sort)
if command -v convert >/dev/null; then
  mkdir -p "$WORK/sources"
  big=$WORK/sources/big.ppm
  convert -seed 16 -size 2400x1400 plasma:fractal "$big"
  for made in "big24.bmp" "-type Palette -colors 256 big8.bmp" \
    "-type Palette -colors 256 -compress RLE big8rle.bmp" "big24.pcx" \
    "-type Palette -colors 256 big8.pcx" "-colors 256 big.gif" "-colors 256 -interlace GIF bigi.gif" \
    "-compress None big.tif" "-compress LZW bigl.tif" "-compress RLE bigp.tif" \
    "-compress LZW -interlace Plane bigplanar.tif"; do
    read -r -a words <<<"$made"
    last=$((${#words[@]} - 1))
    convert "$big" "${words[@]:0:last}" "$WORK/sources/${words[last]}"
    other_sources+=("$WORK/sources/${words[last]}")
  done
fi
for source in "${other_sources[@]}"; do
  for output in "${compress_outputs[@]}"; do
    target=out.${compress_ext[${output#/}]}
    for quality in "" /QS /30; do
      add_job "$list1" - - sqz4 "$source" "$target" "$output" ${quality:+"$quality"}
    done
  done
done
compress_jobs=$job_count

# Command lines for the argument checks and the wildcard walk (invalid options pause 1 s).
list3=$WORK/front-end.jobs
rose=$root/samples/rose.tga
for args in "" "$rose" "-x out.cmp" "$rose -z" "$rose out.cmp /0" "$rose out.cmp /256" \
  "$rose out.cmp /PQ3" "$rose out.cmp /-3" "$rose out.cmp /12X" "$rose out.cmp /zp /qs" \
  "$rose out.jpg /pq2 /jfif" "$rose out.cmp /SAVE" "$rose out.cmp /ZP /NOSAVE" \
  "$rose out.cmp stray /Z" "$rose out.cmp -ZP -PQ2" "$shared/none.tga out.cmp" \
  "$shared/none/x.tga out.cmp" "$shared/tga/*.tga *.cmp /Z" "$shared/tga/U*.TGA out.cmp /JFIF" \
  "$shared/tga/ctc??.tga *.jpg /Z2JFIF" "$shared/tga/ctc24.tga *.cmp"; do
  read -r -a words <<<"$args"
  add_job "$list3" - - sqz4 "${words[@]}"
done
for args in "" "$shared/jpeg/testorig.jpg" "$shared/jpeg/testorig.jpg out.tga /TGA" \
  "$shared/jpeg/testorig.jpg out.bmp /bmp" "$shared/jpeg/testorig.jpg out.tga /tga8" \
  "$shared/jpeg/testorig.jpg out.tga /TGA24BIT" "$rose out.tga" "$shared/none.jpg out.tga" \
  "$shared/jpeg/*.jpg *.tga /TGA16" "$shared/jpeg/TEST*.JPG out.tga"; do
  read -r -a words <<<"$args"
  add_job "$list3" - - unsqz4 "${words[@]}"
done
# Every sample folder once through both walks: format detection on files of every kind.
while IFS= read -r folder; do
  add_job "$list3" - - sqz4 "$folder/*" "*.cmp" /Z
  add_job "$list3" - - unsqz4 "$folder/*" "*.tga"
done < <(find "$shared" -mindepth 1 -type d | LC_ALL=C sort)
front_end_jobs=$((job_count - compress_jobs))

echo "compress: ${#tga_sources[@]} TGA sources, ${#other_sources[@]} of other formats," \
  "$compress_jobs command lines" >&2
run_jobs "$list1"
run_jobs "$list3"

list2=$WORK/decompress.jobs
made=0
while IFS=$SEP read -r _ input label; do
  made=$((made + 1))
  for output in "" "${decompress_outputs[@]}"; do
    key=${output#/}
    target=out.${decompress_ext[${key:-TGA24}]} # no option: 24-bit TGA
    add_job "$list2" - "$label" unsqz4 "$input" "$target" ${output:+"$output"}
  done
done < <(cat /dev/null "$WORK"/made/* | LC_ALL=C sort)
for input in "${jpeg_sources[@]}"; do
  for output in "" "${decompress_outputs[@]}"; do
    key=${output#/}
    target=out.${decompress_ext[${key:-TGA24}]} # no option: 24-bit TGA
    add_job "$list2" - - unsqz4 "$input" "$target" ${output:+"$output"}
  done
done
decompress_jobs=$((job_count - compress_jobs - front_end_jobs))
echo "decompress: $made files made by OLD, ${#jpeg_sources[@]} JPEG samples," \
  "$decompress_jobs command lines" >&2
run_jobs "$list2"

# ---- summary ----
runs=0
files=0
while IFS=$SEP read -r _ _ count; do
  runs=$((runs + 1))
  files=$((files + count))
done < <(cat /dev/null "$WORK"/results/* | grep '^R')
if [ "$runs" != "$job_count" ]; then
  echo "compare-outputs: $job_count command lines but $runs results" >&2
  exit 2
fi
echo "OLD: $OLD_DIR"
echo "NEW: $NEW_DIR"
echo "command lines compared: $runs (sqz4 $compress_jobs, unsqz4 $decompress_jobs," \
  "argument checks and walks $front_end_jobs), each run by both builds"
echo "output files compared: $files"
[ -z "$skip_regex" ] || echo "skipped by --skip '$skip_regex': $skipped command lines"
echo "time: $((SECONDS - started)) s with $jobs jobs"

differing=0
last=
while IFS=$SEP read -r _ id display what; do
  if [ "$id" != "$last" ]; then
    differing=$((differing + 1))
    echo
    echo "DIFFERS: $display"
    last=$id
  fi
  echo "  $what"
done < <(cat /dev/null "$WORK"/results/* | grep '^D' | LC_ALL=C sort -s -t "$SEP" -k2,2)
echo
if [ "$differing" = 0 ]; then
  echo "no differences"
  exit 0
fi
echo "$differing of $runs command lines differ"
[ "$keep" = 1 ] && echo "their scratch directories are in $WORK/runs"
exit 1
