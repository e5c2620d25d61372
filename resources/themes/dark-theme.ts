// Dark palette of the default brand.
//
// The desktop client reads a handful of colours from this file when it starts:
// primary.light (highlight), primary.contrastText (text on the highlight),
// background.default / paper / selectedPaper, divider, and text.primary /
// text.secondary. Keep each of those a quoted "#" colour with 6 to 8 hex digits.
// The client matches keys by name anywhere in the text, so do not add other
// 'primary', 'background' or 'text' blocks above this palette.
// Changes show at the client's next start.

export const darkPalette = {
  mode: 'dark',
  primary: {
    main: '#5E1128',
    light: '#801835',
    dark: '#3F0B1A',
    contrastText: '#FFFFFF',
  },
  background: {
    default: '#22242B',
    paper: '#2A2D36',
    selectedPaper: '#2F333E',
  },
  text: {
    primary: '#ECEFF8',
    secondary: '#AAB2C5',
    disabled: '#6B7285',
  },
  divider: '#424754',
} as const;

export default darkPalette;
