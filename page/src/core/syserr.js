// The system's own error texts (the program passes them on as the system
// wrote them: Linux's strerror, Windows' messages, Asio's) in Danish, with
// what to do. Each kind is found by its wording on either system; the next
// step depends on what failed: the keying port, the UDP listener, or a
// connection to rigctld or rotctld.

// [kind, pattern, what is wrong in Danish]
const KINDS = [
  ['noent', /no such file or directory|cannot find the file specified|cannot find the path specified/i, 'findes ikke'],
  [
    'busy',
    /device or resource busy|access is denied|being used by another process|resource temporarily unavailable/i,
    'er i brug i et andet program',
  ],
  ['perm', /permission denied|operation not permitted/i, 'programmet har ikke adgang'],
  ['inuse', /address already in use|only one usage of each socket address/i, 'er allerede i brug i et andet program'],
  [
    'notavail',
    /cannot assign requested address|requested address is not valid in its context/i,
    'er ikke en af denne computers adresser',
  ],
  ['refused', /connection refused|actively refused|no connection could be made/i, 'intet program lytter på adressen'],
  ['timeout', /timed out|no answer within \d+ ms|failed to respond/i, 'intet svar i tide'],
  ['unreach', /network is unreachable|no route to host|host is unreachable/i, 'adressen kan ikke nås'],
  [
    'closed',
    /connection reset|connection closed by peer|forcibly closed|end of file|broken pipe|connection aborted/i,
    'forbindelsen blev lukket i den anden ende',
  ],
  [
    'lookup',
    /name or service not known|no such host is known|host not found|temporary failure in name resolution|^lookup /i,
    'navnet kan ikke slås op',
  ],
];

// The kind of a system text, or '' for one the table does not know.
export function sysKind(raw) {
  const k = KINDS.find(([, re]) => re.test(String(raw ?? '')));
  return k ? k[0] : '';
}

// What to do, by what failed and the kind of error. `what` is the port's
// or the address's name as the operator wrote it.
const STEPS = {
  keyer: {
    noent: (p) =>
      p +
      ' findes ikke på denne computer. Se i Enhedshåndtering under Porte, hvilket COM-nummer adapteren har, og skriv det i feltet "COM-port til tastning".',
    busy: (p) =>
      p + ' er i brug i et andet program (fx TUCNAK eller WSJT-X). Luk porten dér, og tryk Forbind port igen.',
    perm: (p) =>
      'Programmet har ikke adgang til ' +
      p +
      '. Giv brugeren adgang til porten (Linux: gruppen dialout), og tryk Forbind port igen.',
  },
  udp: {
    inuse: (a) =>
      a +
      ' er allerede i brug i et andet program (fx GridTracker eller JTAlert). Vælg en anden port, eller brug en multicast-adresse som 224.0.0.1 i alle programmerne.',
    notavail: (a) =>
      'Adressen i ' +
      a +
      ' er ikke en af denne computers. Brug 127.0.0.1 (kun denne computer) eller 0.0.0.0 (også netværket).',
    perm: (a) => 'Programmet må ikke lytte på ' + a + '. Vælg en port over 1024.',
  },
  rigctld: {
    refused: (a) =>
      'Intet program lytter på ' +
      a +
      ': rigctld kører ikke, eller den lytter på en anden port. Start rigctld (fx "rigctld -m 1 -t 4532"), eller ret adressen og porten.',
    timeout: (a) =>
      'rigctld på ' + a + ' svarer ikke. Se efter, om radioen er tændt og forbundet, og genstart rigctld.',
    closed: (a) => 'rigctld på ' + a + ' lukkede forbindelsen. Se efter, om rigctld stadig kører, og genstart den.',
    unreach: (a) => a + ' kan ikke nås. Ret adressen, eller se efter, om computeren med rigctld er tændt.',
    lookup: (a) => 'Navnet i ' + a + ' kan ikke slås op. Skriv IP-adressen i stedet.',
  },
  rotctld: {
    refused: (a) =>
      'Intet program lytter på ' +
      a +
      ': rotctld kører ikke, eller den lytter på en anden port. Start rotctld (fx "rotctld -m 1 -t 4533"), eller ret adressen og porten.',
    timeout: (a) =>
      'rotctld på ' + a + ' svarer ikke. Se efter, om rotoren er tændt og forbundet, og genstart rotctld.',
    closed: (a) => 'rotctld på ' + a + ' lukkede forbindelsen. Se efter, om rotctld stadig kører, og genstart den.',
    unreach: (a) => a + ' kan ikke nås. Ret adressen, eller se efter, om computeren med rotctld er tændt.',
    lookup: (a) => 'Navnet i ' + a + ' kan ikke slås op. Skriv IP-adressen i stedet.',
  },
};

// The Danish text for a system error `raw` met by `ctx` ('keyer', 'udp',
// 'rigctld', 'rotctld') on `what` (a port or an address): what is wrong and
// what to do, or what is wrong alone where the table has no step (the
// caller has named `what`); '' for a text the table does not know.
export function sysText(raw, ctx, what) {
  const kind = sysKind(raw);
  const step = STEPS[ctx]?.[kind];
  if (step) return step(what);
  const k = KINDS.find(([name]) => name === kind);
  return k ? k[2][0].toUpperCase() + k[2].slice(1) + '.' : '';
}

// A text of the program that quotes a system text (rigctld's status line):
// the English part is replaced by its Danish meaning; '' when there is none.
export function sysInline(text) {
  const k = KINDS.find(([, re]) => re.test(String(text ?? '')));
  return k ? String(text).replace(k[1], k[2]) : '';
}
