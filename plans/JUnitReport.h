#pragma once

#include <string>

#include "plans/PlanReport.h"

// The report as JUnit XML: one testsuite for the plan, one testcase per case, a failure element for a
// failed case (message: the line and what was expected; text: what came). Any bytes in the report
// give well-formed XML: a control character becomes its picture (as the log shows it), a byte that is
// not UTF-8 becomes U+FFFD.
std::string JUnitXml(const PlanReport& report);

// Text for XML, by the same rules. `inAttribute`: tab and line ends as references, which attribute
// normalisation would turn to spaces.
std::string XmlEscaped(const std::string& text, bool inAttribute);
