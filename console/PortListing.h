#pragma once

class ServiceBrowser;

// --list-ports: the port names as the Setup list shows them, one a line on standard output, once the
// network has said which ports it advertises. Returns the exit status: 0, or 2 when the port folder
// cannot be read (the reason on standard error). Call with the message loop not yet running.
int ListPorts(ServiceBrowser& discovery, const char* program);

// --port-folder: the port folder on standard output, made when missing. 0, or 2 when it cannot be made.
int PrintPortFolder(const char* program);
