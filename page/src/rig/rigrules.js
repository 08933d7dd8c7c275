// What a rig's mode (as hamlib names it) means to our mode selector.

// hamlib's mode names as our selector knows them; '' where the rig's mode
// says nothing we have (the data modes: the digital mode is left alone).
export function rigMode(m) {
  switch (
    String(m ?? '')
      .trim()
      .toUpperCase()
  ) {
    case 'CW':
    case 'CWR':
      return 'CW';
    case 'USB':
    case 'LSB':
      return 'SSB';
    case 'FM':
    case 'FMN':
    case 'WFM':
      return 'FM';
    default:
      return '';
  }
}
