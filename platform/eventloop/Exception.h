#pragma once

#include <exception>
#include <string>
#include <utility>

// The one error family of the console: handlers throw these, the application shows them.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const std::string& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// Silent error: ends a handler without a box.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// A failed serial port operation. The message carries the OS error number when there is one.
class EComPort : public Exception {
public:
    EComPort(int code, std::string text, int osError)
        : Exception(osError == -1 ? text : text + " (win error code: " + std::to_string(osError) + ")"),
          m_code(code),
          m_osError(osError) {}
    int Code() const noexcept { return m_code; }
    int OsError() const noexcept { return m_osError; }

private:
    int m_code = 0;
    int m_osError = -1;
};

// A file that could not be written. The message names the file and the operating system's reason.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int osError) : Exception(std::move(message)), m_osError(osError) {}
    int OsError() const noexcept { return m_osError; }

private:
    int m_osError = 0;
};
