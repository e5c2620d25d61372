// Dark palette of the DRELK brand.
//
// The desktop client reads a handful of colours from this file when it starts:
// primary.main (highlight), primary.contrastText (text on the highlight),
// background.default / paper / selectedPaper, divider, and text.primary /
// text.secondary. Keep each of those a quoted "#" colour with 6 to 8 hex digits.
// The client matches keys by name anywhere in the text, so do not add other
// 'primary', 'background' or 'text' blocks above this palette.
// Changes show at the client's next start.

export const drelkDarkPalette = {
  mode: 'dark',
  primary: {
    main: '#3DA7E9',
    light: '#7CC4F0',
    dark: '#1F7DB8',
    // Text on main: white on this blue does not reach 4.5:1.
    contrastText: '#0B1A24',
  },
  background: {
    default: '#2C3842',
    paper: '#3D4A54',
    selectedPaper: '#2E4054',
  },
  text: {
    primary: '#F0F1F1',
    secondary: '#B1BABF',
    disabled: '#7A868E',
  },
  divider: '#61727E',
} as const;

export default drelkDarkPalette;
