# Measured against configured delay from the benchmark's data file.
# Call: gnuplot -e "daten='…'; bild='…'" verzoegerung.gp
set terminal pngcairo size 900,700 font ",10"
set output bild
set multiplot layout 2,1
set key top left
set grid
set xlabel "configured delay (ms)"
set ylabel "measured round trip (ms)"
set xrange [-20:1050]
plot x title "configured" lc "gray" dt 2, \
     daten using 1:3:2:4 with yerrorbars title "quiet: p50, p1…p99" pt 7 lc "blue", \
     daten using ($1+8):6:5:7 with yerrorbars title "game traffic: p50, p1…p99" pt 5 lc "red"
set ylabel "measured − configured (ms, log)"
set logscale y
set yrange [0.01:*]
plot daten using 1:($3-$1):($2-$1):($4-$1) with yerrorbars title "quiet" pt 7 lc "blue", \
     daten using ($1+8):($6-$1):($5-$1):($7-$1) with yerrorbars title "game traffic" pt 5 lc "red"
unset multiplot
