#pragma once

// Program commands read from XML text; what they log is read back with
// support/LogCapture.h.

#include <gtest/gtest.h>

#include <string>

#include <tinyxml2.h>

#include "support/LogCapture.h"

namespace Corvane::Test {

// Reads the first element of the text into the command.
template <typename C> void ReadInto(C& command, std::string const& xml, bool quiet = false)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    command.ReadXML(document.FirstChildElement(), quiet);
}

// A command of type C read from the first element of the text.
template <typename C> C ReadCommand(std::string const& xml, bool quiet = false)
{
    C command;
    ReadInto(command, xml, quiet);
    return command;
}

} // namespace Corvane::Test
