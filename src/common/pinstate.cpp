#include "pinstate.h"

#include "moc_pinstate.cpp"
