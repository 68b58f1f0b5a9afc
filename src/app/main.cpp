/*
 * Program entry point; all start-up happens in run().
 */
#include "app/run.h"

int main() { return quorvane::app::run(); }
