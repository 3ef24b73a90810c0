# Plots the scaling figures: gnuplot -e "data='scaling.dat'; out='benchmarks.png'" plot.gp
# Columns of the data: uids rules, then for legacy and for nft: enableData ms,
# restore ms, enableData µs per rule, restore µs per rule.
set terminal pngcairo size 1280,520 enhanced font "sans,10"
set output out
set multiplot layout 1,2 title "enableData against one iptables-restore --noflush (the floor), private network namespace"
set logscale xy
set xrange [0.8:700]
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left
set xlabel "uids (8 rules each)"
set format y "%g"

set title "total time"
set ylabel "ms"
plot data using 1:3 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "enableData, iptables-legacy", \
     data using 1:4 with linespoints lw 2 pt 5 dt 2 lc rgb "#1f77b4" title "restore, iptables-legacy", \
     data using 1:7 with linespoints lw 2 pt 7 lc rgb "#d62728" title "enableData, iptables-nft", \
     data using 1:8 with linespoints lw 2 pt 5 dt 2 lc rgb "#d62728" title "restore, iptables-nft"

set title "time per rule"
set ylabel "µs per rule"
# Room above the curves for the key.
set yrange [10:100000]
set key top right
plot data using 1:5 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "enableData, iptables-legacy", \
     data using 1:6 with linespoints lw 2 pt 5 dt 2 lc rgb "#1f77b4" title "restore, iptables-legacy", \
     data using 1:9 with linespoints lw 2 pt 7 lc rgb "#d62728" title "enableData, iptables-nft", \
     data using 1:10 with linespoints lw 2 pt 5 dt 2 lc rgb "#d62728" title "restore, iptables-nft"
unset multiplot
