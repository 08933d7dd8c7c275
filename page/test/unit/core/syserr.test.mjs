import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sysKind, sysText, sysInline } from '../../../src/core/syserr.js';

// The wording of each system the program runs on, and Asio's, for each kind.
test('system texts of Linux, Windows and Asio are known by kind', () => {
  const cases = [
    ['noent', 'No such file or directory'],
    ['noent', 'The system cannot find the file specified.'],
    ['busy', 'Device or resource busy'],
    ['busy', 'Access is denied.'],
    ['perm', 'Permission denied'],
    ['inuse', 'Address already in use'],
    ['inuse', 'Only one usage of each socket address (protocol/network address/port) is normally permitted.'],
    ['notavail', 'Cannot assign requested address'],
    ['notavail', 'The requested address is not valid in its context.'],
    ['refused', 'Connection refused'],
    ['refused', 'No connection could be made because the target machine actively refused it.'],
    ['timeout', 'no answer within 3000 ms'],
    ['timeout', 'Connection timed out'],
    ['unreach', 'Network is unreachable'],
    ['unreach', 'No route to host'],
    ['closed', 'Connection reset by peer'],
    ['closed', 'connection closed by peer'],
    ['closed', 'An existing connection was forcibly closed by the remote host.'],
    ['lookup', 'Name or service not known'],
    ['lookup', 'Host not found (authoritative)'],
    ['', 'invalid parameter'],
    ['', ''],
  ];
  for (const [kind, raw] of cases) assert.equal(sysKind(raw), kind, raw);
});

// What the operator reads: what is wrong and what to do, by what failed.
test('each failing part says what is wrong and what to do in Danish', () => {
  const cases = [
    ['No such file or directory', 'keyer', 'COM9',
      'COM9 findes ikke på denne computer. Se i Enhedshåndtering under Porte, hvilket COM-nummer adapteren har, og skriv det i feltet "COM-port til tastning".'],
    ['Device or resource busy', 'keyer', 'COM9',
      'COM9 er i brug i et andet program (fx TUCNAK eller WSJT-X). Luk porten dér, og tryk Forbind port igen.'],
    ['Access is denied.', 'keyer', 'COM3',
      'COM3 er i brug i et andet program (fx TUCNAK eller WSJT-X). Luk porten dér, og tryk Forbind port igen.'],
    ['Permission denied', 'keyer', 'COM9',
      'Programmet har ikke adgang til COM9. Giv brugeren adgang til porten (Linux: gruppen dialout), og tryk Forbind port igen.'],
    ['Address already in use', 'udp', '127.0.0.1:2237',
      '127.0.0.1:2237 er allerede i brug i et andet program (fx GridTracker eller JTAlert). Vælg en anden port, eller brug en multicast-adresse som 224.0.0.1 i alle programmerne.'],
    ['Cannot assign requested address', 'udp', '10.1.1.1:2237',
      'Adressen i 10.1.1.1:2237 er ikke en af denne computers. Brug 127.0.0.1 (kun denne computer) eller 0.0.0.0 (også netværket).'],
    ['Connection refused', 'rigctld', '127.0.0.1:4532',
      'Intet program lytter på 127.0.0.1:4532: rigctld kører ikke, eller den lytter på en anden port. Start rigctld (fx "rigctld -m 1 -t 4532"), eller ret adressen og porten.'],
    ['Connection refused', 'rotctld', '127.0.0.1:4533',
      'Intet program lytter på 127.0.0.1:4533: rotctld kører ikke, eller den lytter på en anden port. Start rotctld (fx "rotctld -m 1 -t 4533"), eller ret adressen og porten.'],
    ['no answer within 3000 ms', 'rotctld', '127.0.0.1:4533',
      'rotctld på 127.0.0.1:4533 svarer ikke. Se efter, om rotoren er tændt og forbundet, og genstart rotctld.'],
    ['Connection reset by peer', 'rigctld', 'pi:4532',
      'rigctld på pi:4532 lukkede forbindelsen. Se efter, om rigctld stadig kører, og genstart den.'],
    // A kind without a step of its own for that part: what is wrong alone.
    ['Connection refused', 'udp', '127.0.0.1:12000', 'Intet program lytter på adressen.'],
    ['Name or service not known', 'udp', 'x.invalid:12000', 'Navnet kan ikke slås op.'],
    // Unknown: nothing, the caller keeps the program's own text.
    ['invalid parameter', 'rotctld', '127.0.0.1:4533', ''],
  ];
  for (const [raw, ctx, what, want] of cases) assert.equal(sysText(raw, ctx, what), want, raw + ' / ' + ctx);
});

test('a status line quoting a system text gets the Danish words in its place', () => {
  assert.equal(
    sysInline('Ingen forbindelse til rigctld på 127.0.0.1:4532: Connection refused. Prøver igen om 2 s.'),
    'Ingen forbindelse til rigctld på 127.0.0.1:4532: intet program lytter på adressen. Prøver igen om 2 s.',
  );
  assert.equal(sysInline('Forbundet til rigctld på 127.0.0.1:4532.'), '');
});
