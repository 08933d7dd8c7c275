// The port that keys the transmitter, whichever transport opened it: a Web
// Serial port whose lines the page switches, or a stand-in for the port the
// backend holds (`native`). With it, what the last sending measured of its
// timing, which both transports fill in and the timing report shows.
export const link = {
  port: null,
  diag: { late: 0, sig: 0, q: 0, n: 0 },
};

export const ckIsNative = () => !!(link.port && link.port.native);
