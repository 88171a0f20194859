/*
 * Feeds Rfc2217Session the bytes a server would send and checks what it answers, which bytes it
 * passes on as data, its phase and its refusal text. There is no socket or clock: Start gives the
 * opening bytes, Receive takes input in pieces of any size, and TimedOut stands for the end of the
 * wait. The helpers at the top build telnet commands and COM-PORT messages, and from them a
 * scripted exchange that brings a session to Ready. The tests then cover the negotiation row by
 * row, and after it data transparency, split input, oversized messages and repeated option
 * changes.
 */
#include <QtTest>

#include "link/Rfc2217Session.h"

// Lets a test column hold the phase; it has to come before the first use of the type in addColumn
// or QFETCH.
Q_DECLARE_METATYPE(Rfc2217Session::Phase)

using namespace std::string_literals;

namespace {
// Plain int values, so they mix with payload numbers in the braced lists below without casts.
enum : int { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241 };
enum : int { BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, COMPORT = 44 };

// Builds the string byte by byte, so a zero such as BINARY is kept as a real character; a string
// literal would end there.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int byte : bytes) out += static_cast<char>(byte);
    return out;
}
// For example, Cmd(WILL, BINARY) is the three bytes 255, 251, 0.
std::string Cmd(int verb, int option) {
    return Bytes({IAC, verb, option});
}
// A COM-PORT subnegotiation, IAC doubled in its payload.
std::string ComPort(std::initializer_list<int> payload) {
    // The first payload number is the COM-PORT command. The client's requests use 1 to 5 here, and
    // the server's answers to them are the same codes plus 100.
    std::string out = Bytes({IAC, SB, COMPORT});
    for (int byte : payload) {
        out += static_cast<char>(byte);
        // Undoubled, a payload byte of 255 would read as the start of a command and break the
        // message off.
        if (byte == IAC) out += static_cast<char>(IAC);
    }
    return out + Bytes({IAC, SE});
}
// The rate goes as four bytes, highest first: 9600 is 0x2580, sent as 0, 0, 37, 128. Code 1 asks,
// code 101 answers.
std::string Baud(int code, std::uint32_t baud) {
    return ComPort({code, int(baud >> 24), int((baud >> 16) & 255), int((baud >> 8) & 255), int(baud & 255)});
}

// What the client says first.
const std::string kStart =
    Cmd(WILL, BINARY) + Cmd(DO, BINARY) + Cmd(WILL, COMPORT) + Cmd(WILL, SGA) + Cmd(DO, SGA);
// What ser2net 4.3 sends to a client that connects to a telnet(rfc2217) accepter; after the client's first
// bytes it reports the modem lines and asks for SGA again.
const std::string kSer2netGreeting = Cmd(WILL, SGA) + Cmd(DO, SGA) + Cmd(WILL, ECHO) + Cmd(DONT, ECHO) +
                                     Cmd(DO, BINARY) + Cmd(WILL, BINARY) + Cmd(DO, COMPORT);
// Neither part draws a reply: the first exchange row places this after the greeting and still
// expects just the greeting's reply.
const std::string kSer2netAfterStart = ComPort({107, 0}) + Cmd(DO, SGA);
// Its answers to the requests for 9600 8N1 without flow control; DTR and RTS go unanswered on a pty.
const std::string kSer2netAnswers9600 =
    Baud(101, 9600) + ComPort({102, 8}) + ComPort({103, 1}) + ComPort({104, 1}) + ComPort({105, 1});

// The requests for the line as set up: baud, data bits, parity, stop bits, flow, DTR off, RTS off.
std::string Requests(std::uint32_t baud, int dataBits, int parity, int stop, int flow) {
    // Flow control, DTR and RTS share command 5 and are told apart by the value: 1 to 3 here set
    // the flow, 9 is DTR off and 12 is RTS off.
    std::string out = Baud(1, baud) + ComPort({2, dataBits}) + ComPort({3, parity}) + ComPort({4, stop}) +
                      ComPort({5, flow}) + ComPort({5, 9});
    return flow == 3 ? out : out + ComPort({5, 12});
}

// Test columns are declared as QByteArray and a row's value must have exactly the column's type,
// so strings enter a row through here. Embedded NULs survive in both directions.
QByteArray Q(const std::string& bytes) {
    return QByteArray::fromStdString(bytes);
}
std::string S(const QByteArray& bytes) {
    return bytes.toStdString();
}

// Takes all five settings, so a row can differ from the default line in whichever ones it is
// about.
SerialLineSettings Line(std::uint32_t baud, int dataBits, SerialLineSettings::Parity parity,
                        SerialLineSettings::StopBits stop, SerialLineSettings::Flow flow) {
    SerialLineSettings line;
    line.baud = baud;
    line.dataBits = dataBits;
    line.parity = parity;
    line.stopBits = stop;
    line.flow = flow;
    return line;
}

// A session that has been through ser2net's whole exchange and is Ready.
Rfc2217Session ReadySession() {
    Rfc2217Session session{SerialLineSettings{}};
    session.Start();
    std::string data;
    session.Receive(kSer2netGreeting + kSer2netAnswers9600, data);
    // The answers have already made the session Ready, so the end of the wait must leave it so,
    // although DTR and RTS are still unanswered.
    session.TimedOut();
    return session;
}
}  // namespace

// Stands outside the unnamed namespace because the macro specializes a Qt template, which must be
// done at global scope.
Q_DECLARE_METATYPE(SerialLineSettings)

// The client side of a COM-PORT connection against what a server sends: ser2net's own exchange, refusals,
// answers that differ from the request, silence, and a hostile server.
class Rfc2217SessionTest : public QObject {
    Q_OBJECT
private slots:
    // COM-PORT is offered in one direction, as WILL; a server that says WILL COM-PORT itself is
    // turned down, as a row below shows. Binary and SGA are asked for both ways.
    void start() { QCOMPARE(Q(Rfc2217Session(SerialLineSettings{}).Start()), Q(kStart)); }

    // Each row's server bytes arrive in a single Receive after Start. The reply column leaves out
    // the opening bytes, unanswered is what is still open before the wait ends, and phase and
    // refusal are read last, after TimedOut where timedOut is set.
    void exchange_data() {
        QTest::addColumn<SerialLineSettings>("line");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("unanswered");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<Rfc2217Session::Phase>("phase");
        QTest::addColumn<QString>("refusal");
        using P = SerialLineSettings::Parity;
        using St = SerialLineSettings::StopBits;
        using F = SerialLineSettings::Flow;
        using Ph = Rfc2217Session::Phase;
        // The default settings are 9600 8N1 without flow control, which the next line spells out
        // as requests: parity 1 is none, stop 1 is one bit, flow 1 is none.
        const SerialLineSettings line9600{};
        const std::string requests9600 = Requests(9600, 8, 1, 1, 1);
        // Of the whole greeting, just two commands cause output. WILL ECHO is turned down with
        // DONT, and DO COMPORT releases the line requests. The SGA and binary commands agree with
        // what Start asked, and DONT ECHO concerns something already off, so answering them would
        // be answering an answer.
        const std::string greetingReply = Cmd(DONT, ECHO) + requests9600;

        QTest::newRow("ser2net on a pty: ready once the line is answered, DTR and RTS never are")
            << line9600 << Q(kSer2netGreeting + kSer2netAfterStart + kSer2netAnswers9600) << Q(greetingReply)
            << QByteArray() << QStringList{} << false << Ph::Ready << "";
        // Plain text is passed on as data even while negotiating. DTR and RTS are missing from the
        // unanswered list because the session does not wait for them.
        QTest::newRow("second client of a busy port: ser2net's greeting, then its text")
            << line9600 << Q(kSer2netGreeting + "Port already in use\r\n") << Q(greetingReply)
            << QByteArray("Port already in use\r\n")
            << QStringList{"baud rate", "data bits", "parity", "stop bits", "flow control"} << false
            << Ph::Negotiating << "";
        QTest::newRow("every request answered: ready without waiting")
            << line9600 << Q(kSer2netGreeting + kSer2netAnswers9600 + ComPort({105, 9}) + ComPort({105, 12}))
            << Q(greetingReply) << QByteArray() << QStringList{} << false << Ph::Ready << "";
        // Answers are matched by code and value, not by order. The DTR answer {105, 9} comes
        // before the flow answer {105, 1} and must not be taken for it.
        QTest::newRow("answers in another order, DTR answered, RTS not")
            << line9600
            << Q(kSer2netGreeting + ComPort({105, 9}) + ComPort({104, 1}) + ComPort({105, 1}) +
                 ComPort({103, 1}) + ComPort({102, 8}) + Baud(101, 9600))
            << Q(greetingReply) << QByteArray() << QStringList{} << false << Ph::Ready << "";
        // The rate 0x1FF has the bytes 0, 0, 1, 255, so its last byte is doubled both in the
        // request and in the answer. The wait ends here with DTR and RTS unanswered, and the
        // session stays Ready.
        QTest::newRow("115200 7E2 XON/XOFF, IAC in the baud rate's bytes")
            << Line(0x1FF, 7, P::Even, St::Two, F::XonXoff)
            << Q(kSer2netGreeting + Baud(101, 0x1FF) + ComPort({102, 7}) + ComPort({103, 3}) +
                 ComPort({104, 2}) + ComPort({105, 2}))
            << Q(Cmd(DONT, ECHO) + Requests(0x1FF, 7, 3, 2, 2)) << QByteArray() << QStringList{} << true
            << Ph::Ready << "";
        // Flow value 3 makes Requests leave out the RTS message, so asking for it would show as
        // extra bytes in the reply.
        QTest::newRow("hardware flow: RTS is the driver's, not asked for")
            << Line(9600, 8, P::Mark, St::OneAndHalf, F::Hardware)
            << Q(kSer2netGreeting + Baud(101, 9600) + ComPort({102, 8}) + ComPort({103, 4}) +
                 ComPort({104, 3}) + ComPort({105, 3}) + ComPort({105, 9}))
            << Q(Cmd(DONT, ECHO) + Requests(9600, 8, 4, 3, 3)) << QByteArray() << QStringList{} << false
            << Ph::Ready << "";
        // DONT here answers the client's own WILL, so nothing is sent back, and no line requests
        // go out because COM-PORT was never agreed.
        QTest::newRow("server refuses COM-PORT")
            << line9600 << Q(Cmd(DO, BINARY) + Cmd(WILL, BINARY) + Cmd(DONT, COMPORT)) << Q("")
            << QByteArray() << QStringList{} << false << Ph::Refused
            << "the server refused the COM-PORT option";
        // Unlike in the row above, the option was on, so this DONT is a change and has to be
        // acknowledged with WONT.
        QTest::newRow("server turns COM-PORT off after agreeing")
            << line9600 << Q(kSer2netGreeting + kSer2netAnswers9600 + Cmd(DONT, COMPORT))
            << Q(greetingReply + Cmd(WONT, COMPORT)) << QByteArray() << QStringList{} << false << Ph::Refused
            << "the server turned the COM-PORT option off";
        // Silence alone does not refuse; the phase changes when TimedOut is called.
        QTest::newRow("no answer to WILL COM-PORT at all")
            << line9600 << Q(Cmd(DO, BINARY) + Cmd(WILL, BINARY)) << Q("") << QByteArray()
            << QStringList{"COM-PORT"} << true << Ph::Refused
            << "the server did not answer the request for the COM-PORT option";
        // One contradicting answer refuses at once, without the wait ending. The baud rate counts
        // as answered, so the list holds the other four.
        QTest::newRow("another baud rate set")
            << Line(19200, 8, P::None, St::One, F::None) << Q(kSer2netGreeting + Baud(101, 9600))
            << Q(Cmd(DONT, ECHO) + Requests(19200, 8, 1, 1, 1)) << QByteArray()
            << QStringList{"data bits", "parity", "stop bits", "flow control"} << false << Ph::Refused
            << "asked for 19200 baud, the server set 9600";
        QTest::newRow("another parity set")
            << Line(9600, 8, P::Even, St::One, F::None) << Q(kSer2netGreeting + ComPort({103, 1}))
            << Q(Cmd(DONT, ECHO) + Requests(9600, 8, 3, 1, 1)) << QByteArray()
            << QStringList{"baud rate", "data bits", "stop bits", "flow control"} << false << Ph::Refused
            << "asked for even parity, the server set none";
        // Stop value 3 means one and a half bits, not three; the refusal text shows the translated
        // value.
        QTest::newRow("another stop size set")
            << line9600 << Q(kSer2netGreeting + ComPort({104, 3})) << Q(greetingReply) << QByteArray()
            << QStringList{"baud rate", "data bits", "parity", "flow control"} << false << Ph::Refused
            << "asked for 1 stop bit, the server set 1.5";
        QTest::newRow("flow control the server cannot do")
            << Line(9600, 8, P::None, St::One, F::Hardware) << Q(kSer2netGreeting + ComPort({105, 1}))
            << Q(Cmd(DONT, ECHO) + Requests(9600, 8, 1, 1, 3)) << QByteArray()
            << QStringList{"baud rate", "data bits", "parity", "stop bits"} << false << Ph::Refused
            << "asked for hardware flow control, the server set none";
        // The first value byte matches the request, but a data size answer carries exactly one, so
        // the extra 0 makes it malformed. It still counts as an answer and leaves the unanswered
        // list.
        QTest::newRow("data size answer of the wrong length")
            << line9600 << Q(kSer2netGreeting + ComPort({102, 8, 0})) << Q(greetingReply) << QByteArray()
            << QStringList{"baud rate", "parity", "stop bits", "flow control"} << false << Ph::Refused
            << "the server's answer about the data bits is malformed";
        QTest::newRow("baud rate unanswered")
            << line9600
            << Q(kSer2netGreeting + ComPort({102, 8}) + ComPort({103, 1}) + ComPort({104, 1}) +
                 ComPort({105, 1}))
            << Q(greetingReply) << QByteArray() << QStringList{"baud rate"} << true << Ph::Refused
            << "the server did not answer the request for baud rate";
        // The server accepts binary from the client but will not send it. One refused direction is
        // enough, and its WONT, an answer to the client's DO, gets no reply.
        QTest::newRow("binary refused")
            << line9600 << Q(Cmd(DO, COMPORT) + Cmd(DO, BINARY) + Cmd(WONT, BINARY)) << Q(requests9600)
            << QByteArray() << QStringList{"baud rate", "data bits", "parity", "stop bits", "flow control"}
            << false << Ph::Refused << "the server refused binary transmission";
        // All line settings are answered, yet the session is not Ready: the server's own WILL
        // BINARY is missing.
        QTest::newRow("binary one way only, when the wait ends")
            << line9600 << Q(Cmd(DO, COMPORT) + Cmd(DO, BINARY) + kSer2netAnswers9600) << Q(requests9600)
            << QByteArray() << QStringList{"binary transmission"} << true << Ph::Refused
            << "the server did not answer the request for binary transmission";
        // The two directions of an option are kept apart: TTYPE gets WONT for the server's DO and
        // DONT for its WILL. The TTYPE subnegotiation and the closing DONT and WONT change
        // nothing, so they add nothing to the reply.
        QTest::newRow("options never asked for are refused once each")
            << line9600
            << Q(Cmd(DO, TTYPE) + Cmd(WILL, TTYPE) + Cmd(DO, ECHO) + Cmd(WILL, COMPORT) + Cmd(DO, 200) +
                 Bytes({IAC, SB, TTYPE, 1, IAC, SE}) + Cmd(DONT, TTYPE) + Cmd(WONT, 200))
            << Q(Cmd(WONT, TTYPE) + Cmd(DONT, TTYPE) + Cmd(WONT, ECHO) + Cmd(DONT, COMPORT) + Cmd(WONT, 200))
            << QByteArray() << QStringList{"COM-PORT", "binary transmission"} << false << Ph::Negotiating
            << "";
        // The second DO COMPORT must not send the requests again; the reply holds them once.
        QTest::newRow("server asks for COM-PORT before being asked, answers crossing")
            << line9600 << Q(Cmd(DO, COMPORT) + Cmd(DO, COMPORT) + Cmd(WILL, BINARY) + Cmd(DO, BINARY))
            << Q(requests9600) << QByteArray()
            << QStringList{"baud rate", "data bits", "parity", "stop bits", "flow control"} << false
            << Ph::Negotiating << "";
    }
    void exchange() {
        QFETCH(SerialLineSettings, line);
        QFETCH(QByteArray, server);
        QFETCH(bool, timedOut);
        Rfc2217Session session(line);
        // Start comes first: the server's DO and WILL are read as answers to what it asked for.
        QCOMPARE(Q(session.Start()), Q(kStart));
        std::string data;
        QTEST(Q(session.Receive(S(server), data)), "reply");
        QTEST(Q(data), "data");
        // Read before TimedOut, so the list shows what the wait was still for.
        QStringList unanswered;
        for (const std::string& name : session.Unanswered()) unanswered << QString::fromStdString(name);
        QTEST(unanswered, "unanswered");
        if (timedOut) session.TimedOut();
        QTEST(session.phase(), "phase");
        QTEST(QString::fromStdString(session.refusal()), "refusal");
    }

    // The first reason stays, and nothing brings a refused session back.
    void refusalIsFinal() {
        Rfc2217Session session(Line(19200, 8, SerialLineSettings::Parity::None,
                                    SerialLineSettings::StopBits::One, SerialLineSettings::Flow::None));
        session.Start();
        std::string data;
        // Two contradictions in one piece: the baud rate, then 7 data bits instead of 8. The
        // refusal must name the first.
        session.Receive(kSer2netGreeting + Baud(101, 9600) + ComPort({102, 7}), data);
        // Now each setting is answered as requested, DTR and RTS included, which would have made a
        // fresh session Ready.
        session.Receive(Baud(101, 19200) + ComPort({102, 8}) + ComPort({103, 1}) + ComPort({104, 1}) +
                            ComPort({105, 1}) + ComPort({105, 9}) + ComPort({105, 12}),
                        data);
        session.TimedOut();
        QCOMPARE(session.phase(), Rfc2217Session::Phase::Refused);
        QCOMPARE(session.refusal(), std::string("asked for 19200 baud, the server set 9600"));
    }

    // DTR and RTS are not waited for, but an answer that contradicts the request is told, before or after
    // the port is ready; one that agrees, a repeat of an answer, or a report never asked for is not.
    void modemLineAnswersAreToldWhenTheyContradict_data() {
        // The before bytes arrive ahead of the line's answers, the after bytes once the session is
        // Ready.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("DTR on, before the line")
            << Q(ComPort({105, 8})) << QByteArray() << QStringList{"asked for DTR off, the server set on"};
        QTest::newRow("RTS on, after the port is ready")
            << QByteArray() << Q(ComPort({105, 11})) << QStringList{"asked for RTS off, the server set on"};
        QTest::newRow("both as asked, late")
            << QByteArray() << Q(ComPort({105, 9}) + ComPort({105, 12})) << QStringList{};
        // The first answer settles the DTR request, so the same message again is a mere report and
        // adds no notice.
        QTest::newRow("DTR on twice: the second is no answer")
            << Q(ComPort({105, 8})) << Q(ComPort({105, 8}))
            << QStringList{"asked for DTR off, the server set on"};
    }
    void modemLineAnswersAreToldWhenTheyContradict() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        Rfc2217Session session{SerialLineSettings{}};
        session.Start();
        std::string data;
        // The greeting comes first because it releases the requests; only then is there a DTR or
        // RTS request to contradict.
        session.Receive(kSer2netGreeting + S(before), data);
        std::vector<std::string> all = session.TakeNotices();
        session.Receive(kSer2netAnswers9600, data);
        // A contradicted DTR or RTS is reported but does not refuse the session, unlike the five
        // line settings.
        QCOMPARE(session.phase(), Rfc2217Session::Phase::Ready);
        session.Receive(S(after), data);
        for (std::string& notice : session.TakeNotices()) all.push_back(std::move(notice));
        QStringList notices;
        for (const std::string& notice : all) notices << QString::fromStdString(notice);
        QTEST(notices, "notices");
        QCOMPARE(session.phase(), Rfc2217Session::Phase::Ready);
        // Taking the notices empties the list, so none is told twice.
        QVERIFY(session.TakeNotices().empty());
    }

    // Once ready: notifications, flow control suspend and resume, the signature, reports of what the line
    // is now set to, and telnet's commands change nothing and are not answered.
    void readyTakesNotificationsQuietly() {
        Rfc2217Session session = ReadySession();
        QCOMPARE(session.phase(), Rfc2217Session::Phase::Ready);
        std::string data;
        // Baud 300 and flow 3 differ from the line and would have refused the session during
        // negotiation; now they are just reports. An empty message, a client code coming from the
        // server, an SE with no subnegotiation open and an unknown command 100 must be swallowed
        // too.
        const std::string quiet = ComPort({106, 0x60}) + ComPort({107, 0x30}) + ComPort({108}) +
                                  ComPort({109}) + ComPort({100, 's', 'e', 'r', '2', 'n', 'e', 't'}) +
                                  Baud(101, 300) + ComPort({105, 3}) + ComPort({}) + ComPort({1, 2, 3}) +
                                  Bytes({IAC, NOP}) + Bytes({IAC, 249}) + Bytes({IAC, SE}) +
                                  Bytes({IAC, 100}) + Cmd(DO, BINARY) + Cmd(WILL, SGA) + Cmd(DONT, ECHO);
        // The letters on either side show that none of it leaks into the data and that no
        // neighbouring byte is lost.
        QCOMPARE(Q(session.Receive("a" + quiet + "b", data)), QByteArray());
        QCOMPARE(Q(data), QByteArray("ab"));
        QCOMPARE(session.phase(), Rfc2217Session::Phase::Ready);
        // Turning binary off leaves the data unsafe.
        QCOMPARE(Q(session.Receive(Cmd(WONT, BINARY), data)), Q(Cmd(DONT, BINARY)));
        // Ready is not final: losing binary refuses the session even now. The option was on, so
        // the WONT is acknowledged with DONT.
        QCOMPARE(session.phase(), Rfc2217Session::Phase::Refused);
        QCOMPARE(session.refusal(), std::string("the server refused binary transmission"));
    }

    // Each byte value, 0xFF, NUL and CR among them, goes through unchanged both ways; only IAC is doubled.
    void dataBothWays() {
        std::string all;
        for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
        // The s suffix keeps the NULs inside the literal.
        all += "\r\n\r\0\r\xff\xff\0"s;
        const std::string wire = Rfc2217Session::EncodeData(all);
        // Three bytes longer: one 0xFF from the loop and two from the added tail.
        QCOMPARE(wire.size(), all.size() + 3);
        // CR is not padded with a NUL, nor is a NUL after CR dropped on receipt, as telnet's text
        // mode would do; with binary agreed they are plain data.
        QCOMPARE(Q(Rfc2217Session::EncodeData("\r\0\xff"s)), Q("\r\0\xff\xff"s));
        Rfc2217Session session = ReadySession();
        std::string data;
        QCOMPARE(Q(session.Receive(wire, data)), QByteArray());
        QCOMPARE(Q(data), Q(all));
    }

    // A data stream with IAC at each position, among commands and a subnegotiation, cut into two pieces at
    // every byte and into single bytes: the same data and the same answers each time.
    void iacAtEveryPositionSplitEverywhere() {
        const std::string text = "#!1234\r\0\r\n"s;
        const std::string commands =
            Bytes({IAC, NOP}) + Cmd(DO, TTYPE) + ComPort({107, IAC}) + Cmd(WILL, SGA);
        // The text has 10 bytes, so the IAC goes to 11 places, before the first byte and after the
        // last included.
        for (std::size_t at = 0; at <= text.size(); ++at) {
            std::string sent = text;
            sent.insert(at, "\xff");
            const std::string encoded = Rfc2217Session::EncodeData(sent);
            // The text holds no other 0xFF, so position at is the same in the encoded string and
            // the doubled pair ends at at + 2. The commands follow directly, so the wire has IAC
            // IAC IAC NOP in a row and the pairing must not slip. For the last position the tail
            // is empty.
            const std::string wire = encoded.substr(0, at + 2) + commands + encoded.substr(at + 2);
            // Just the DO TTYPE needs an answer; SGA is already on and the 107 message is a
            // report.
            const std::string expectedReply = Cmd(WONT, TTYPE);
            // The first and last cuts leave one piece empty, so an empty Receive has to be
            // harmless. Each cut gets a fresh session, so no state carries over.
            for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
                Rfc2217Session session = ReadySession();
                std::string data;
                std::string reply = session.Receive(wire.substr(0, cut), data);
                reply += session.Receive(wire.substr(cut), data);
                QVERIFY2(data == sent, qPrintable(QString("IAC at %1, cut at %2").arg(at).arg(cut)));
                QVERIFY2(reply == expectedReply,
                         qPrintable(QString("IAC at %1, cut at %2").arg(at).arg(cut)));
                QCOMPARE(session.phase(), Rfc2217Session::Phase::Ready);
            }
            Rfc2217Session session = ReadySession();
            std::string data;
            std::string reply;
            // One byte per call makes each boundary fall between calls, so the parser's whole
            // state must live in the session.
            for (char byte : wire) reply += session.Receive(std::string_view(&byte, 1), data);
            QCOMPARE(Q(data), Q(sent));
            QCOMPARE(Q(reply), Q(expectedReply));
        }
    }

    // A subnegotiation that never ends costs nothing and hides nothing after it ends; an overlong one is
    // dropped whole even when it starts like an answer, and said so if the wait ends; a command inside one
    // ends it.
    void endlessSubnegotiation() {
        Rfc2217Session session{SerialLineSettings{}};
        session.Start();
        std::string data;
        session.Receive(kSer2netGreeting, data);
        // This is a complete answer of 9600 (0x25, 0x80) with only the closing IAC SE missing.
        QCOMPARE(Q(session.Receive(Bytes({IAC, SB, COMPORT, 101, 0, 0, 0x25, 0x80}), data)), QByteArray());
        const std::string chunk(64 * 1024, 'x');
        // 256 chunks of 64 KiB are 16 MiB inside one open message. None of it may be answered or
        // appear as data.
        for (int i = 0; i < 256; ++i) QCOMPARE(Q(session.Receive(chunk, data)), QByteArray());
        QCOMPARE(Q(data), QByteArray());
        QCOMPARE(Q(session.Receive(Bytes({IAC, SE}) + "ok", data)), QByteArray());
        QCOMPARE(Q(data), QByteArray("ok"));
        // The baud rate is still open, although the dropped message began with the right answer
        // for it.
        QVERIFY(session.Unanswered() ==
                (std::vector<std::string>{"baud rate", "data bits", "parity", "stop bits", "flow control"}));
        // Cut short by a command, which still counts; the answer after it is taken.
        session.Receive(Bytes({IAC, SB, COMPORT, 102, 8}) + Cmd(DO, TTYPE) + Baud(101, 9600), data);
        // Baud rate headed the list until now. It is answered, while the 8 data bits in the
        // message that was cut short do not count.
        QCOMPARE(session.Unanswered().front(), std::string("data bits"));
        // The bound that may have cost an answer is named when the wait ends.
        session.TimedOut();
        // Four settings remain open, and the text adds the dropped message as a possible cause.
        // Without that drop the refusal ends after the names, as in the exchange rows.
        QCOMPARE(session.refusal(),
                 std::string("the server did not answer the request for data bits, parity, "
                             "stop bits, flow control (a COM-PORT message from it longer "
                             "than 256 bytes was dropped unread)"));
    }

    // A server that repeats, flips or floods negotiation gets at most one answer per change and never
    // an answer to an answer: the client cannot be drawn into a loop.
    void negotiationStorms_data() {
        // Each round must leave the options as it found them, since the same answer is expected
        // every time.
        QTest::addColumn<QByteArray>("round");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("DO/DONT an option we refuse")
            << Q(Cmd(DO, TTYPE) + Cmd(DONT, TTYPE)) << Q(Cmd(WONT, TTYPE));
        QTest::newRow("WILL/WONT ECHO") << Q(Cmd(WILL, ECHO) + Cmd(WONT, ECHO)) << Q(Cmd(DONT, ECHO));
        QTest::newRow("DO on an option already on")
            << Q(Cmd(DO, BINARY) + Cmd(WILL, BINARY) + Cmd(DO, COMPORT)) << QByteArray();
        QTest::newRow("DONT/WONT on options already off")
            << Q(Cmd(DONT, TTYPE) + Cmd(WONT, ECHO)) << QByteArray();
        // SGA is an option the client accepts, so all four flips are real changes and each gets
        // one answer. The round ends with both directions on again.
        QTest::newRow("SGA flipped off and on")
            << Q(Cmd(DONT, SGA) + Cmd(DO, SGA) + Cmd(WONT, SGA) + Cmd(WILL, SGA))
            << Q(Cmd(WONT, SGA) + Cmd(WILL, SGA) + Cmd(DONT, SGA) + Cmd(DO, SGA));
    }
    void negotiationStorms() {
        QFETCH(QByteArray, round);
        QFETCH(QByteArray, answer);
        Rfc2217Session session = ReadySession();
        std::string data;
        // One session takes all 10000 rounds, so an answer that shows up late, or state that
        // drifts, fails the comparison.
        for (int i = 0; i < 10000; ++i) QCOMPARE(Q(session.Receive(S(round), data)), answer);
        QCOMPARE(Q(data), QByteArray());
        QCOMPARE(session.phase(), Rfc2217Session::Phase::Ready);
    }
};

// No application object is needed: the session is driven by direct calls, without an event loop.
QTEST_APPLESS_MAIN(Rfc2217SessionTest)
#include "Rfc2217SessionTest.moc"
