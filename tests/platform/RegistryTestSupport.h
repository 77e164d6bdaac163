#pragma once
// A fixture whose registry is a fresh copy of the small fixture prefix in a
// temporary folder of its own; afterwards the registry folder goes back to
// the default and no fault hook stays installed.

#include "platform/RegistryApi.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace registrytest {

class PrefixTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(testsupport::copyRegistryPrefix(m_dir.path()));
        reg::SetRegistryFolder(m_dir.path());
    }
    void TearDown() override
    {
        reg::SetFaultHook(nullptr);
        reg::SetRegistryFolder(QString());
    }

    QTemporaryDir m_dir;
};

} // namespace registrytest
