// Boost.JSON's compiled part, in a file of its own so it is built exactly once.
#include <boost/json/src.hpp>
