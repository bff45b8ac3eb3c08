import { startFilesPage } from './files';

void startFilesPage('table');
