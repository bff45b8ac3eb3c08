// Boost.JSON compiled from its header-only sources, once for the whole program.
#include <boost/json/src.hpp>
