// One header of some layer, named by the build; the layer checks compile this file against a
// library to learn whether that library's include folders reach the header.
#include LAYER_PROBE_HEADER
