# make-samples DIR: a short wave and a short MIDI file, written byte by byte.
add_executable(make-samples make_samples.cpp)
