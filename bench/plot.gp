# Plots the scaling figures: gnuplot -e "data='scaling.dat'; out='benchmarks.png'" plot.gp
# Columns of the data: uids, then for legacy and for nft: enableData ms,
# replaceDataBlacklist ms, floor ms; NaN where a variant did not run.
set terminal pngcairo size 1280,560 enhanced font "sans,10"
set output out
set datafile missing NaN
set multiplot layout 1,2 title "Replacing the data blacklist: enableData, replaceDataBlacklist and one bare restore per family (the floor), alternating uids, private network namespaces"
set logscale xy
set xrange [0.8:14000]
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set xlabel "uids"
set format y "%g"
set ylabel "ms per call"
set key top left

set title "iptables-legacy"
plot data using 1:2 with linespoints lw 2 pt 7 lc rgb "#7f7f7f" title "enableData (IPv4 only)", \
     data using 1:3 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "replaceDataBlacklist (IPv4 + IPv6)", \
     data using 1:4 with linespoints lw 2 pt 5 dt 2 lc rgb "#2ca02c" title "floor: restore per family"

set title "iptables-nft"
plot data using 1:5 with linespoints lw 2 pt 7 lc rgb "#7f7f7f" title "enableData (IPv4 only)", \
     data using 1:6 with linespoints lw 2 pt 7 lc rgb "#d62728" title "replaceDataBlacklist (IPv4 + IPv6)", \
     data using 1:7 with linespoints lw 2 pt 5 dt 2 lc rgb "#2ca02c" title "floor: restore per family"
unset multiplot
