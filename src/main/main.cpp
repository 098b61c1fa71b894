/*
 * Hands the arguments to appMain and returns its result as the exit code.
 */
#include "main/AppLoop.h"

int main(int argc, char** argv)
{
    return appMain(argc, argv);
}
