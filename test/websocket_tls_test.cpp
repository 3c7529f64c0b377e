// wss:// between kiv's client and server, with certificates the test makes
// with the openssl command: a server whose certificate the client trusts,
// one for another name, one of an unknown authority, one expired; plain
// and TLS ends that do not match; a megabyte upload over TLS.
#include <catch.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include <kiv/kiv_event.h>
#include "websocket_support.h"

namespace {

using namespace kiv_test;
using std::chrono::seconds;

// A certificate authority and the server certificates it signs, in a
// directory of their own.
class test_certificates {
public:
    // Both authorities must exist before the first sign(), which reads their .pem and .key files.
    // A failed step ends the test through REQUIRE, so no test case runs with half a set of
    // certificates.
    test_certificates() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kiv-tls-XXXXXX";
        REQUIRE(::mkdtemp(pattern) != nullptr);
        dir_ = pattern;
        run("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=kiv-test-ca");
        run("req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca");
        // The other three each differ from "good" in one respect: the name, the signer or the
        // validity.
        sign("good", "ca", "IP:127.0.0.1", 2);
        sign("wrong-name", "ca", "DNS:elsewhere.invalid", 2);
        sign("unknown-ca", "other-ca", "IP:127.0.0.1", 2);
        // Minus one day puts the end of validity a day before the signing.
        sign("expired", "ca", "IP:127.0.0.1", -1);
    }
    ~test_certificates() { std::system(("rm -rf " + dir_).c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A file that can't be opened gives an empty string, not a failure.
    std::string text(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    ws::server_options server(const std::string& name) const {
        ws::server_options so;
        so.tls.cert_chain_file = path(name + ".pem");
        so.tls.key_file = path(name + ".key");
        return so;
    }

private:
    // The cd lets callers use bare file names, so dir_ must be set before the first call.
    // KIV_OPENSSL is a macro holding a string literal, joined to its neighbours at compile time. A
    // failed cd also fails the REQUIRE, because of the &&.
    void run(const std::string& args) const {
        const std::string command = "cd " + dir_ + " && " KIV_OPENSSL " " + args + " >/dev/null 2>&1";
        REQUIRE(std::system(command.c_str()) == 0);
    }
    void sign(const std::string& name, const std::string& ca, const std::string& names, int days) const {
        run("req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before openssl reads it.
        std::ofstream(path(name + ".ext")) << "subjectAltName=" << names << "\n";
        run("x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " + name +
            ".pem -days " + std::to_string(days) + " -extfile " + name + ".ext");
    }

    std::string dir_;
};

// A server on loopback with a "size" event, TLS as `so` says.
struct tls_server {
    // Order matters: the server uses the thread's io and its callback writes to the log, so it is
    // declared last and destroyed first.
    session_log log;
    ws::network_thread thread;
    ws::server server;

    explicit tls_server(ws::server_options so)
        : server(
              thread.io(), loopback(),
              [this](ws::session& s) {
                  log.install(s);
                  s.on("/", "size", [](kiv::received_event& ev) {
                      // A null binary means the argument came as a string; the reply is a byte
                      // count either way, 4 for "four".
                      const auto& binary = ev.arg(0).get_binary();
                      ev.ack({binary ? binary->size() : ev.arg(0).get_string().size()});
                  });
              },
              {}, std::move(so)) {}

    std::string url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.endpoint().port()) + "/";
    }
};

// Whether a client of `opts` at `url` gets its call answered; otherwise the
// kind of the first error it reports.
std::string outcome_of(const std::string& url, const ws::options& opts) {
    // Declared before the client, whose callback refers to the log, so both outlive this
    // function's handle to it.
    session_log log;
    ws::network_thread thread;
    const auto client = ws::connect(
        thread.io(), url, [&](ws::session& s) { log.install(s); }, opts);
    const kiv::ack_result r = client->call("/", "size", {"four"}).get();
    client->close();
    client->wait_closed(seconds(5));
    // 4 is the length of "four"; an answer with another number falls through to the errors.
    if (r.outcome == kiv::ack_outcome::answered && r.arg(0) == 4)
        return "answered";
    const auto errors = log.errors();
    return errors.empty() ? "no error" : ws::describe(errors.front().kind);
}

}  // namespace

// Each server is reached by its address, which its certificate names (or,
// for "wrong-name", does not): name resolution plays no part.
TEST_CASE("wss:// connects to a server the client trusts and refuses every other") {
    REQUIRE(ws::tls_built_in());
    const test_certificates certs;
    ws::options trusting;
    trusting.tls.ca_file = certs.path("ca.pem");
    trusting.reconnect.enabled = false;
    struct row {
        const char* what;
        const char* certificate;
        bool trusts_the_ca;
        const char* outcome;
    };
    const row rows[] = {
        {"a certificate the client's CA signed", "good", true, "answered"},
        {"a certificate for another name", "wrong-name", true, "connect"},
        {"a certificate of an authority the client does not trust", "unknown-ca", true, "connect"},
        {"an expired certificate", "expired", true, "connect"},
        {"a good certificate, against the system's store alone", "good", false, "connect"},
    };
    for (const row& r : rows) {
        INFO(r.what);
        tls_server srv(certs.server(r.certificate));
        // A fresh copy for each row, so clearing the CA file doesn't carry over to the next one.
        ws::options opts = trusting;
        if (!r.trusts_the_ca)
            opts.tls.ca_file.clear();
        // CHECK, unlike REQUIRE, lets the remaining rows run after a mismatch.
        CHECK(outcome_of(srv.url("wss"), opts) == r.outcome);
    }
}

TEST_CASE("plain and TLS ends that do not match fail their handshake, reported; a megabyte goes over TLS") {
    // Catch runs the test case again for each section, so every section gets newly made
    // certificates.
    const test_certificates certs;
    ws::options trusting;
    trusting.tls.ca_file = certs.path("ca.pem");
    trusting.reconnect.enabled = false;
    SECTION("a plain client against a TLS server") {
        tls_server srv(certs.server("good"));
        CHECK(outcome_of(srv.url("ws"), trusting) == "handshake");
        // The server reports from its own network thread, possibly after the client is done, hence
        // the wait.
        REQUIRE(srv.log.wait_error(ws::error_kind::handshake));
    }
    SECTION("a TLS client against a plain server") {
        tls_server srv({});
        // Here the failure counts as "connect", not "handshake": TLS is negotiated before the
        // WebSocket handshake starts.
        CHECK(outcome_of(srv.url("wss"), trusting) == "connect");
    }
    SECTION("the server's chain and key given as text; a 1 MiB upload") {
        ws::server_options so;
        so.tls.cert_chain = certs.text("good.pem");
        so.tls.key = certs.text("good.key");
        tls_server srv(so);
        ws::network_thread thread;
        const auto client = ws::connect(thread.io(), srv.url("wss"), {}, trusting);
        // The shared pointer makes this a binary argument, so the server's get_binary() branch
        // answers, with 1048576.
        const auto megabyte = std::make_shared<const std::string>(std::size_t{1} << 20, '\x5A');
        CHECK(client->call("/", "size", {megabyte}).get().arg(0) == megabyte->size());
        client->close();
        CHECK(client->wait_closed(seconds(5)));
    }
}
