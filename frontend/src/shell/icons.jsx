// Line icons of the toolbar (20 by 20 grid, stroked in the current colour).
const Icon = ({ children }) => (
  <svg className="toolbar__icon" viewBox="0 0 20 20" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    {children}
  </svg>
);

export const IconOpen = () => (
  <Icon>
    <path d="M2 6h6l1.5 2H18v9H2z" />
    <path d="M10 15v-5M7.5 12.5 10 10l2.5 2.5" />
  </Icon>
);
export const IconPen = () => (
  <Icon>
    <path d="M3 17l1-4 9-9 3 3-9 9z" />
    <path d="M11 6l3 3" />
  </Icon>
);
export const IconShield = () => (
  <Icon>
    <path d="M10 2l7 3v5c0 4-3 7-7 8-4-1-7-4-7-8V5z" />
    <path d="M7 10l2 2 4-4" />
  </Icon>
);
export const IconTable = () => (
  <Icon>
    <rect x="2.5" y="3.5" width="15" height="13" rx="1" />
    <path d="M2.5 8h15M2.5 12.5h15M8 8v8.5" />
  </Icon>
);
export const IconStack = () => (
  <Icon>
    <rect x="6" y="2.5" width="11" height="12" rx="1" />
    <path d="M4 5v11.5h10" />
  </Icon>
);
export const IconSave = () => (
  <Icon>
    <path d="M3 3h11l3 3v11H3z" />
    <path d="M6 3v5h7V3M6 17v-5h8v5" />
  </Icon>
);
export const IconPrev = () => (
  <Icon>
    <path d="M12 4l-6 6 6 6" />
  </Icon>
);
export const IconNext = () => (
  <Icon>
    <path d="M8 4l6 6-6 6" />
  </Icon>
);
export const IconOnePage = () => (
  <Icon>
    <rect x="5" y="2.5" width="10" height="15" rx="1" />
  </Icon>
);
export const IconTwoPages = () => (
  <Icon>
    <rect x="5" y="2" width="10" height="7" rx="1" />
    <rect x="5" y="11" width="10" height="7" rx="1" />
  </Icon>
);
export const IconZoomOut = () => (
  <Icon>
    <circle cx="8.5" cy="8.5" r="5.5" />
    <path d="M6 8.5h5M12.5 12.5 17 17" />
  </Icon>
);
export const IconZoomIn = () => (
  <Icon>
    <circle cx="8.5" cy="8.5" r="5.5" />
    <path d="M6 8.5h5M8.5 6v5M12.5 12.5 17 17" />
  </Icon>
);
export const IconFitWidth = () => (
  <Icon>
    <path d="M3 3v14M17 3v14M6 10h8M8 8l-2 2 2 2M12 8l2 2-2 2" />
  </Icon>
);
export const IconFitHeight = () => (
  <Icon>
    <path d="M3 3h14M3 17h14M10 6v8M8 8l2-2 2 2M8 12l2 2 2-2" />
  </Icon>
);
