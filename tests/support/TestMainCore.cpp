/*
 * Installs the sandbox before Qt and gtest start, runs every test, then removes the sandbox and
 * returns gtest's result.
 */
#include "support/Sandbox.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    kelvara::test::installSandbox();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    kelvara::test::removeSandbox();
    return result;
}
