/*
 * Checks the two steps behind opening the shop in a browser: building the list of addresses for a
 * port, and trying them in order through an opener passed in by the caller. The openers here only
 * record the URLs they get, so no browser starts.
 */
#include "core/main_task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using Addresses = std::vector<std::string>;

TEST(MainTask, AddressesNameThePortUnlessItIs80) {
    EXPECT_EQ(core::visit_addresses(80), (Addresses{"http://localhost/skelvo/readme",
                                                    "http://localhost/support/0_template", "http://localhost/"}));
    EXPECT_EQ(core::visit_addresses(8080),
              (Addresses{"http://localhost:8080/skelvo/readme", "http://localhost:8080/support/0_template",
                         "http://localhost:8080/"}));
}

TEST(MainTask, AReportedFailureOpensTheNextAddressAnErrorEndsTheOpening) {
    const Addresses addresses{"a", "b", "c"};
    Addresses opened;
    core::open_addresses(addresses, [&](const std::string& url) { opened.push_back(url); return false; }, false);
    EXPECT_EQ(opened, addresses);

    opened.clear();
    auto failing = [&](const std::string& url) -> bool {
        opened.push_back(url);
        throw std::runtime_error("no browser");
    };
    EXPECT_NO_THROW(core::open_addresses(addresses, failing, false));
    // The throw at "a" stops the loop, so "b" and "c" are not tried, whereas returning false moves
    // on to the next address.
    EXPECT_EQ(opened, Addresses{"a"});

    EXPECT_THROW(core::open_addresses(addresses, failing, true), std::runtime_error);  // development switch on
}
