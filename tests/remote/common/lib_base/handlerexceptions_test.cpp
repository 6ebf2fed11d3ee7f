/*
 * Checks that TRemoteException keeps at most 511 characters of its message and keeps the source
 * file only when a line is given, and that quboclient_exception, caught as std::runtime_error,
 * puts "file:line: " before its text in what().
 */
#include "handlerexceptions.h"

#include <gtest/gtest.h>

#include <string>

TEST(TRemoteException, CutsMessageAt511Characters) {
    std::string longText(600, 'x');
    TRemoteException e(longText.c_str(), "src/f", 12);
    EXPECT_EQ(std::string(e.message), std::string(511, 'x'));
    EXPECT_STREQ(e.sourceFile, "src/f");
    EXPECT_EQ(e.line, 12);
}

TEST(TRemoteException, LineZeroKeepsNoSourceFile) {
    TRemoteException withFile("m", "some/file", 0);
    EXPECT_STREQ(withFile.sourceFile, "");
    TRemoteException withoutFile("m", nullptr, 0);
    EXPECT_STREQ(withoutFile.sourceFile, "");
    EXPECT_STREQ(withoutFile.message, "m");
}

TEST(QuboClientException, WhatCarriesSourcePosition) {
    try {
        throw quboclient_exception("The method or operation is not implemented.",
                                   "shared/utils/string", 60);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "shared/utils/string:60: The method or operation is not implemented.");
    }
}
