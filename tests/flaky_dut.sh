#!/bin/sh
# A processor under test that is wrong only at times, for the tests: runs
# SIM [ARG...] IMAGE and prints its output with GPR5 changed when WHEN says,
# a list of these joined by '+':
#
#   from:K        on the images of K templates or more (named ...-K.bin,
#                 as tarnwheel-bisect and tarnwheel-campaign name them),
#                 to 0123456789ABCDEF;
#   runs:N,M,...  on those runs, counted from 1 in the file COUNTER, to
#                 FEDCBA9876543210;
#   first:K,L,... on the first run of each of those counts (a file
#                 COUNTER.K marks it done), to FEDCBA9876543210;
#   reg:N         GPRN in place of GPR5 (the probes' loads go to GPR3).
#
#     flaky_dut.sh COUNTER WHEN SIM [ARG...] IMAGE
set -u
counter=$1 when=$2
shift 2
for image; do :; done
n=$(($(cat "$counter" 2>/dev/null || echo 0) + 1))
echo "$n" > "$counter"
k=${image##*-}
k=${k%.bin}
value="" reg=5
IFS=+
for w in $when; do
    case $w in
    from:*)
        [ -z "$value" ] && [ "$k" -ge "${w#from:}" ] && value=0123456789ABCDEF ;;
    runs:*)
        case ",${w#runs:}," in *",$n,"*) value=FEDCBA9876543210 ;; esac ;;
    reg:*)
        reg=${w#reg:} ;;
    first:*)
        case ",${w#first:}," in
        *",$k,"*) [ -e "$counter.$k" ] || { : > "$counter.$k"; value=FEDCBA9876543210; } ;;
        esac ;;
    esac
done
unset IFS
if [ -n "$value" ]; then
    "$@" | sed "s/^GPR$reg .*/GPR$reg $value/"
else
    exec "$@"
fi
