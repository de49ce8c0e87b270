/* The router's address, hostname resolution and sender id. */
#include <string.h>

#include "harness.h"
#include "service_net.h"

/* TEXT turns a string literal into a pointer and a length. sizeof counts the terminating zero
   byte, so subtracting one leaves the text's length: TEXT("alpha") gives ("alpha", 5). It only
   works on arrays, not on pointers. */
#define TEXT(s) (s), (sizeof(s) - 1)

/* This text is used where the entry points must refuse input as not UTF-8; TEXT gives it length 2. */
static const char kNotUtf8[] = "\xc3\x28";

/* If the call does not return 0, the check fails and 0 is returned. */
static uint32_t address_of(RouterHandle* r) {
  uint32_t address = 0;
  CHECK_EQ(vorl_router_current_address(r, &address), 0);
  return address;
}

static void address_modes_and_their_checks(void) {
  RouterHandle* r = net_router("addressed");
  uint32_t address = 5;
  /* Mode values 3 and 255 are refused with -10, while modes 0, 1 and 2 succeed below. */
  CHECK_EQ(vorl_router_configure_address(r, 3, 10), -10);
  CHECK_EQ(vorl_router_configure_address(r, 255, 10), -10);
  /* A null output pointer is refused with -10. */
  CHECK_EQ(vorl_router_current_address(r, NULL), -10);
  CHECK_EQ(vorl_router_configure_address(r, 1, 0), 0);
  CHECK_EQ(address_of(r), 1); /* 0 is asked for as 1 */
  /* Mode 2 reports the requested address 4242 unchanged. */
  CHECK_EQ(vorl_router_configure_address(r, 2, 4242), 0);
  CHECK_EQ(address_of(r), 4242);
  /* Mode 0 derives the address from the hostname. */
  CHECK_EQ(vorl_router_set_sender_id(r, TEXT("@addr:77")), 0);
  /* In mode 0 the requested 999 is not what gets reported. The 77 comes from the "@addr:77" sender
     id, so the sender id is set before the mode is configured. */
  CHECK_EQ(vorl_router_configure_address(r, 0, 999), 0);
  CHECK_EQ(vorl_router_current_address(r, &address), 0);
  CHECK_EQ(address, 77);
  net_free_all();
}

/* Linking alone does not let beta resolve alpha's name. Only after net_hear has copied alpha's
   address record into beta does the lookup succeed. */
static void a_neighbour_resolves_the_hostname_it_heard(void) {
  RouterHandle* alpha = net_router("alpha");
  RouterHandle* beta = net_router("beta");
  uint32_t address = 12345;
  CHECK_EQ(vorl_router_configure_address(alpha, 1, 3003), 0);
  net_link(alpha, beta);
  /* beta has only a side towards alpha so far and no address record for it, so the lookup returns
     -10. */
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, TEXT("alpha"), &address), -10);
  net_hear(beta, alpha);
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, TEXT("alpha"), &address), 0);
  CHECK_EQ(address, 3003);

  /* The output is reset to a marker value so that the failed lookups below can be shown to leave
     it unwritten. */
  address = 12345;
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, TEXT("nobody"), &address), -10);
  /* A prefix of a known hostname does not match; the whole name must be equal. */
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, TEXT("alph"), &address), -10);
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, TEXT("alpha"), NULL), -10);
  /* A null text with a nonzero length is refused. */
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, NULL, 5, &address), -10);
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, TEXT(kNotUtf8), &address), -10);
  CHECK_EQ(address, 12345);

  /* A renamed router is heard under its new name. */
  CHECK_EQ(vorl_router_set_sender_id(alpha, TEXT("alpha-2")), 0);
  net_hear(beta, alpha);
  /* The address stays 3003 across the rename; only the name it is found under changes. */
  CHECK_EQ(vorl_router_resolve_hostname_address(beta, TEXT("alpha-2"), &address), 0);
  CHECK_EQ(address, 3003);
  net_free_all();
}

static void sender_id_texts(void) {
  RouterHandle* r = net_router("named");
  RouterHandle* peer = net_router("peer");
  uint32_t address = 0;
  net_link(r, peer);
  /* A null text with length 4 is refused, and so is text that is not UTF-8. Neither changes the
     name, as the lookup of "named" shows. */
  CHECK_EQ(vorl_router_set_sender_id(r, NULL, 4), -10);
  CHECK_EQ(vorl_router_set_sender_id(r, TEXT(kNotUtf8)), -10);
  net_hear(peer, r);
  CHECK_EQ(vorl_router_resolve_hostname_address(peer, TEXT("named"), &address), 0); /* unchanged */
  /* A zero length sets the empty name whatever the pointer is, even null. */
  CHECK_EQ(vorl_router_set_sender_id(r, "ignored", 0), 0);
  CHECK_EQ(vorl_router_set_sender_id(r, NULL, 0), 0);
  net_hear(peer, r);
  /* A null pointer with length 0 looks up the empty name that was just set. */
  CHECK_EQ(vorl_router_resolve_hostname_address(peer, NULL, 0, &address), 0); /* heard by the empty name */
  net_free_all();
}

void service_address_suite(void) {
  harness_run("address modes and their checks", address_modes_and_their_checks);
  harness_run("a neighbour resolves the hostname it heard", a_neighbour_resolves_the_hostname_it_heard);
  harness_run("sender id texts", sender_id_texts);
}
