// The one command of the .NET card: a call of a method of its service, answered with a value or an exception.
//
//     NetValue tries;
//     VX_TRY(log, nrvnetInvoke(ctx, kGetTriesCount, {NetArg::byte(valueOf(role))}, NetType::Int32, tries));
//
// It travels in plain, and in chunks when it is long.
#pragma once

#include "Norvane/context.h"
#include "Norvane/net/marshalling.h"

// The value is changed only on success. `refused` tells a failure that is the card's own answer, an exception that it
// raised, from one on the way to the card or an answer that makes no sense.
VxResult nrvnetInvoke(NrvContext& ctx, NetMethodId method, std::initializer_list<NetArg> args, NetType returnType,
                      NetValue& value, bool* refused = nullptr);

// For a method without a value.
VxResult nrvnetInvoke(NrvContext& ctx, NetMethodId method, std::initializer_list<NetArg> args, bool* refused = nullptr);
