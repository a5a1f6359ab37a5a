#include "request/driver.h"

int main() { return runRequest(); }
