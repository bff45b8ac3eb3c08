// Boost.URL compiled from its header-only sources, once for the whole program.
#include <boost/url/src.hpp>
