# Plots the packet-path figures: gnuplot -e "data='packets.dat'; out='benchmarks-packets.png'" plot_packets.gp
# Columns of the data: uids, then for legacy and for nft: per-uid rmnet0,
# per-uid wlan0, library layout rmnet0, library layout wlan0 (each the
# median rate of a sender that is not listed, relative to an empty firewall).
set terminal pngcairo size 1280,560 enhanced font "sans,10"
set output out
set multiplot layout 1,2 title "Send rate of a uid that is not listed, relative to an empty firewall (alternating uids, 64-byte UDP)"
set xrange [-100:2100]
set yrange [0:1.15]
set grid xtics ytics lc rgb "#dddddd"
set xlabel "listed uids"
set ylabel "rate / rate with an empty firewall"
set key at graph 0.98, graph 0.55 right

set title "iptables-legacy (goals at 2,000: rmnet0 ≥ 0.85, wlan0 ≥ 0.95)"
plot data using 1:4 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "library layout, rmnet0", \
     data using 1:5 with linespoints lw 2 pt 5 dt 2 lc rgb "#1f77b4" title "library layout, wlan0", \
     data using 1:2 with linespoints lw 2 pt 7 lc rgb "#7f7f7f" title "per-uid rules, rmnet0", \
     data using 1:3 with linespoints lw 2 pt 5 dt 2 lc rgb "#7f7f7f" title "per-uid rules, wlan0", \
     0.85 with lines lc rgb "#1f77b4" dt 3 notitle, 0.95 with lines lc rgb "#2ca02c" dt 3 notitle

set title "iptables-nft (goals at 2,000: rmnet0 ≥ 0.70, wlan0 ≥ 0.95)"
plot data using 1:8 with linespoints lw 2 pt 7 lc rgb "#d62728" title "library layout, rmnet0", \
     data using 1:9 with linespoints lw 2 pt 5 dt 2 lc rgb "#d62728" title "library layout, wlan0", \
     data using 1:6 with linespoints lw 2 pt 7 lc rgb "#7f7f7f" title "per-uid rules, rmnet0", \
     data using 1:7 with linespoints lw 2 pt 5 dt 2 lc rgb "#7f7f7f" title "per-uid rules, wlan0", \
     0.70 with lines lc rgb "#d62728" dt 3 notitle, 0.95 with lines lc rgb "#2ca02c" dt 3 notitle
unset multiplot
