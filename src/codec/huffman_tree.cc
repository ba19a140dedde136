#include "codec/huffman_tree.h"
