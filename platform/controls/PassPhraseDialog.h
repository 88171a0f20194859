#pragma once

#include <functional>
#include <string>

class TForm;

// Asks for the pass phrase of a TLS port's client key, in a dialog over the window (never on the
// terminal, which nobody may be watching). It does not wait: `given` runs once the operator confirms;
// nothing runs when they cancel. The text is hidden as it is typed and kept nowhere else.
void AskPassPhrase(TForm& owner, const std::string& reason, std::function<void(const std::string&)> given);
