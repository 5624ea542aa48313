// The account page's records (profile, orders, refunds) passed between the
// page and the operator service unchanged, with the account's keys added;
// and the payment page's address.
#pragma once

#include <string>
#include <string_view>

#include "platform/http.h"
#include "uirouter.h"

namespace vpn {

void handleProfile(const ui::Request& req, ui::Response& res, http::Client& client = http::systemClient());
void handleProfileSave(const ui::Request& req, ui::Response& res, http::Client& client = http::systemClient());
void handleOrders(const ui::Request& req, ui::Response& res, http::Client& client = http::systemClient());
void handleRefund(const ui::Request& req, ui::Response& res, http::Client& client = http::systemClient());

// "https://HOST/pay?plan=…&period=…&account=…" on the service's public web
// host: the plan "std" when empty, the period "y" only for exactly "y".
// Every value is query-escaped, so a plan text cannot add parameters.
std::string paymentURL(std::string_view plan, std::string_view period, std::string_view account);

// "/api/pay/open": opens the payment page for the selected login entry.
void handlePayOpen(const ui::Request& req, ui::Response& res);

}  // namespace vpn
