# cmake -DOUTPUT=<file> -P makeWideData.cmake
# Writes a labelled file of 100000 features (the most a data file may hold):
# four samples of two classes, every feature taking the values 1 and 2, so
# that no feature is constant. About 800 kB, made at test time.
string(REPEAT "1,2," 50000 up)
string(REPEAT "2,1," 50000 down)
file(WRITE ${OUTPUT} "4,100000,a,b\n${up}0\n${down}0\n${up}1\n${down}1\n")
