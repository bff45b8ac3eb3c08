#include "cmd/dispatch.h"
#include "platform/process.h"

int main(int argc, char** argv) { return qb::cmd::run(qb::platform::commandLine(argc, argv)); }
